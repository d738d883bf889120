// The mixin as the live test loads it: 5-second rates and 2-second
// durations, for scrapes and evaluations every second.
(import 'files.libsonnet')((import 'mixin.libsonnet') + {
  _config+:: {
    rateInterval: '5s',
    exporterDownFor: '2s',
    snapshotFailingFor: '2s',
    staleStampFor: '2s',
    busyFor: '2s',
    managementFor: '2s',
    capacityFor: '2s',
    cpuDelayFor: '2s',
    headroomFor: '2s',
    // Data older than 10 s: a scrape a second, and the central server's
    // samples a second or two behind the site's.
    staleStampSeconds: 10,
    // The trends over the last 10 s, with the other groups, every second.
    percentileWindow: '10s',
    trendEvaluationInterval: null,
    // The fault drives a CPU type's physical CPUs to exactly 1.0: below the
    // shipped 0.95 by a little jitter of a 5-second rate, the pending alert
    // starts again. A threshold with room, far above the quiet 0.30.
    capacityThreshold: 0.8,
  },
})
