// The Grafana dashboard (JSON model), reading the recorded series.
local s = import 'selectors.libsonnet';
{
  local c = $._config,
  local r = $.recorded,
  // The groups and the machines chosen in the dashboard's variables.
  local chosen(labels) = std.join(',', ['%s=~"$%s"' % [l, l] for l in labels]),
  local machine = chosen(c.groupLabels) + (if c.groupLabels != [] then ',' else '')
                  + '%s=~"$machine"' % c.machineLabel,
  local sel(metric, extra='') = s.select(metric, std.join(',', std.filter(
    function(m) m != '', [c.varnokSelector, machine]
  )), extra),
  // A variable of label's values in varnok_hypervisor_info (narrowed by
  // the variables before it), several or all at once; "All" also matches
  // series without the label.
  local variable(name, label, before) = {
    local info = s.select('varnok_hypervisor_info', std.join(',', std.filter(
      function(m) m != '', [c.varnokSelector, chosen(before)]
    ))),
    name: name,
    label: std.asciiUpper(name[0]) + name[1:],
    type: 'query',
    datasource: datasource,
    query: { query: 'label_values(%s, %s)' % [info, label], refId: name },
    definition: 'label_values(%s, %s)' % [info, label],
    refresh: 2,
    multi: true,
    includeAll: true,
    allValue: '.*',
    current: {},
    sort: 1,
    hide: 0,
  },
  local datasource = { type: 'prometheus', uid: '${datasource}' },
  local legend(extra) = '{{%s}} %s' % [c.machineLabel, extra],

  local target(expr, legendFormat, refId='A', instant=false) = {
    datasource: datasource,
    expr: expr,
    legendFormat: legendFormat,
    refId: refId,
  } + (if instant then { instant: true, range: false, format: 'table' } else {}),

  local panel(type, title, description, targets, unit, x, y, w, h) = {
    type: type,
    title: title,
    description: description,
    datasource: datasource,
    targets: targets,
    gridPos: { x: x, y: y, w: w, h: h },
    fieldConfig: { defaults: { unit: unit }, overrides: [] },
    options: {},
  },
  local timeseries(title, description, targets, unit, x, y, w=12, h=8) =
    panel('timeseries', title, description, targets, unit, x, y, w, h),
  local row(title, y) = {
    type: 'row',
    title: title,
    collapsed: false,
    gridPos: { x: 0, y: y, w: 24, h: 1 },
    panels: [],
  },

  local panels = [
    row('Partitions and guests', 0),
    timeseries('Busy share per system', 'Dispatched time of each partition\'s logical CPUs (or guest\'s virtual CPUs) over their online time.', [
      target(sel(r.systemBusy), legend('{{system}}')),
      target(sel(r.guestBusy), legend('{{system}}'), 'B'),
    ], 'percentunit', 0, 1),
    timeseries('Busy share per system and CPU type', 'The same for each type of logical CPU of a partition.', [
      target(sel(r.systemTypeBusy), legend('{{system}} {{type}}')),
    ], 'percentunit', 12, 1),
    timeseries('Physical CPUs in use per type', 'Physical CPUs of each type in use by the partitions, as a share of the physical CPUs of that type (z/VM: of its CPUs by the guests).', [
      target(sel(r.typePhysicalBusy), legend('{{type}}')),
      target(sel(r.hypervisorGuestBusy), legend('z/VM'), 'B'),
    ], 'percentunit', 0, 9),
    timeseries('Hypervisor management', 'Time the hypervisor spent managing the CPUs: of each partition\'s logical CPUs over their online time, and of the physical CPUs of each type and all of them.', [
      target(sel(r.systemManagement), legend('{{system}}')),
      target(sel(r.typePhysicalManagement), legend('physical {{type}}'), 'B'),
      target(sel(r.hypervisorPhysicalManagement), legend('all physical'), 'C'),
    ], 'percentunit', 12, 9),
    panel('table', 'Busiest systems', 'The ten busiest partitions and guests now (those with a share: not a machine whose data stopped).', [
      target('topk(10, (%s or %s) >= 0)' % [sel(r.systemBusy), sel(r.guestBusy)], '', 'A', true),
    ], 'percentunit', 0, 17, 12, 8),
    timeseries('Guests: CPU samples', 'What the hypervisor\'s samples found each z/VM guest doing.', [
      target(sel(r.guestSamples), legend('{{system}} {{state}}')),
    ], 'percentunit', 12, 17),
    timeseries('Guests: memory in use', 'Memory a z/VM guest uses, as a share of its maximum.', [
      target(sel(r.guestMemoryUsed), legend('{{system}}')),
    ], 'percentunit', 0, 25),
    timeseries('Partitions and guests', 'Systems listed in the snapshot.', [
      target(sel(r.hypervisorSystems), legend('')),
    ], 'short', 12, 25),
    row('Snapshot health', 33),
    panel('stat', 'Snapshots taken', 'Share of the scrapes that got a snapshot of the hypervisor filesystem.', [
      target(sel(r.hypervisorSnapshotSuccess), legend('')),
    ], 'percentunit', 0, 34, 6, 6),
    panel('stat', 'Age of the data', 'Time since the filesystem was refreshed for the snapshot served.', [
      target('time() - %s' % sel('varnok_snapshot_timestamp_seconds'), legend('')),
    ], 's', 6, 34, 6, 6),
    timeseries('Failed snapshots by cause', 'Failed snapshots per second, by the cause the library gave.', [
      target('rate(%s[$__rate_interval])' % sel('varnok_snapshot_failures_total'), legend('{{cause}}')),
    ], 'ops', 12, 34, 12, 6),
    timeseries('Snapshot duration', 'How long the last snapshot took, retries included.', [
      target(sel('varnok_snapshot_duration_seconds'), legend('')),
    ], 's', 0, 40, 24, 6),
    row('Capacity', 46),
    timeseries('Headroom per pool', 'CPUs of each pool (the physical CPUs of a type; z/VM\'s CPUs) that its consumers left, and what the pool kept for 95%% of the last %s.' % c.percentileWindow, [
      target(sel(r.typeHeadroom), legend('{{type}}')),
      target(sel(r.zvmHeadroom), legend('z/VM'), 'B'),
      target(sel(r.typeHeadroomP5), legend('{{type}} p5 %s' % c.percentileWindow), 'C'),
      target(sel(r.zvmHeadroomP5), legend('z/VM p5 %s' % c.percentileWindow), 'D'),
    ], 'short', 0, 47),
    timeseries('Top consumers', 'CPUs used by the ten partitions (per CPU type) and z/VM guests that use the most.', [
      target('topk(10, %s or %s)' % [sel(r.systemTypeUsed), sel(r.guestUsed)], legend('{{system}} {{type}}')),
    ], 'short', 12, 47),
    timeseries('Used CPUs and forecast', 'CPUs of each pool in use, their 95th percentile over the last %s, the forecast %s ahead by the linear trend of the last %s, and the pool\'s CPUs.' % [c.percentileWindow, c.forecastAhead, c.forecastWindow], [
      target(sel(r.typeUsed), legend('{{type}} used')),
      target(sel(r.typeUsedP95), legend('{{type}} p95 %s' % c.percentileWindow), 'B'),
      target(sel(r.typeForecast), legend('{{type}} in %s' % c.forecastAhead), 'C'),
      target(sel(r.typeCapacity), legend('{{type}} CPUs'), 'D'),
      target(sel(r.zvmUsed), legend('z/VM used'), 'E'),
      target(sel(r.zvmUsedP95), legend('z/VM p95 %s' % c.percentileWindow), 'F'),
      target(sel(r.zvmForecast), legend('z/VM in %s' % c.forecastAhead), 'G'),
      target(sel('varnok_hypervisor_cpus'), legend('z/VM CPUs'), 'H'),
    ], 'short', 0, 55),
    timeseries('Guests: entitlement used', 'CPU time of each z/VM guest over its entitlement: the share of z/VM\'s shared CPUs its weight gives it when every guest wants them (above 1: time that others left).', [
      target(sel(r.guestEntitlementUsed), legend('{{system}}')),
    ], 'percentunit', 12, 55),
  ],

  grafanaDashboards+:: {
    'varnok-overview.json': {
      id: null,
      uid: c.dashboardUid,
      title: c.dashboardTitle,
      description: 'CPU time of the partitions and guests of s390 hypervisors, from varnok-exporter.',
      tags: ['varnok', 's390'],
      timezone: 'utc',
      editable: true,
      graphTooltip: 1,
      time: { from: 'now-6h', to: 'now' },
      timepicker: { refresh_intervals: ['30s', '1m', '5m', '15m'] },
      refresh: '1m',
      schemaVersion: 39,
      version: 1,
      links: [],
      annotations: { list: [] },
      templating: {
        list: [
          {
            name: 'datasource',
            label: 'Data source',
            type: 'datasource',
            query: 'prometheus',
            current: {},
            hide: 0,
          },
        ] + [
          variable(c.groupLabels[i], c.groupLabels[i], c.groupLabels[:i])
          for i in std.range(0, std.length(c.groupLabels) - 1)
        ] + [
          variable('machine', c.machineLabel, c.groupLabels) { allValue: '.+' },
        ],
      },
      panels: std.mapWithIndex(function(i, p) p { id: i + 1 }, panels),
    },
  },
}
