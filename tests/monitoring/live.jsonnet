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
  },
})
