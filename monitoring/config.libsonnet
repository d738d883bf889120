// The settings of the rules, alerts and dashboard. Override them in a file
// of your own:  (import 'mixin.libsonnet') + { _config+:: { busyThreshold: 0.8 } }
{
  _config+:: {
    // Matchers for every varnok_ series (empty: all of them, whichever job
    // scrapes the exporter or reads its textfile).
    varnokSelector: '',
    // Matchers for the exporters' `up` series.
    exporterSelector: 'job="varnok"',
    // The label that tells machines apart (the dashboard's machine variable).
    machineLabel: 'instance',
    // The labels that group machines, each a variable of the dashboard
    // before the machine (a label that a series lacks matches its "All").
    groupLabels: ['job', 'site'],

    // The window of every rate; also in the recorded series' names.
    rateInterval: '5m',
    // How often the groups are evaluated (null: Prometheus' global setting).
    evaluationInterval: null,

    // Thresholds and how long they must hold before an alert fires.
    exporterDownFor: '5m',
    snapshotFailingFor: '5m',
    staleStampSeconds: 300,
    staleStampFor: '5m',
    busyThreshold: 0.90,  // share of a partition's or guest's online CPU time
    busyFor: '15m',
    managementThreshold: 0.10,  // share of the CPU time the hypervisor manages
    managementFor: '15m',
    capacityThreshold: 0.95,  // share of a CPU type's physical CPUs, or z/VM's CPUs
    capacityFor: '15m',
    cpuDelayThreshold: 0.25,  // share of a capped z/VM guest's samples in CPU delay
    cpuDelayFor: '15m',

    // The severity label of the alerts of each kind: critical (no data, a
    // pool exhausted) and warning (a system saturated, overhead, old data).
    criticalSeverity: 'critical',
    warningSeverity: 'warning',
    // Where each alert's runbook is: %s is the alert's name in lower case
    // (its section's anchor). The default is the runbooks' section of
    // MONITORING.md as installed beside the rendered files; '' leaves the
    // runbook_url annotation out.
    runbookURLPattern: 'file:///usr/share/varnok/monitoring/MONITORING.md#%s',

    // The headroom of a pool that its consumers left for 95% of the last
    // percentileWindow, in CPUs, below which VarnokCapacityHeadroomLow fires.
    headroomThreshold: 1,
    headroomFor: '1h',

    // The trends over the recorded series (varnok-trend-rules.yaml): the
    // window of the percentiles, and the forecast of the used CPUs
    // forecastAhead from now by the linear trend of the last forecastWindow
    // (h, d or w). All three are in the recorded series' names.
    percentileWindow: '1d',
    forecastWindow: '7d',
    forecastAhead: '30d',
    // How often the trend rules are evaluated (null: the global setting).
    trendEvaluationInterval: '1m',

    dashboardUid: 'varnok-overview',
    dashboardTitle: 'varnok: hypervisor CPU time',
  },
}
