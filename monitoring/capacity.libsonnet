// Recording rules of capacity, in CPUs: what a pool holds, what its
// consumers use, what is left, and, over the recorded series, the day's
// 95th percentile and a linear forecast. A pool is the physical CPUs of one
// type of an LPAR machine (level type), or the CPUs of a z/VM hypervisor
// (level hypervisor, the guest_ metrics).
//
// The rules of varnok.capacity.rules read the exporter's series only, and
// those of varnok.capacity.trend.rules read theirs, so that the two files
// can be evaluated over a past span one after the other (docs/RECORDING.md).
local s = import 'selectors.libsonnet';
{
  local c = $._config,
  local w = c.rateInterval,
  local sel(metric, extra='') = s.select(metric, c.varnokSelector, extra),
  local rate(metric, extra='') = 'rate(%s[%s])' % [sel(metric, extra), w],

  recorded+:: {
    typeCapacity: 'type:varnok_physical_cpus:count',
    typeUsed: 'type:varnok_physical_cpus_used:rate' + w,
    typeHeadroom: 'type:varnok_physical_cpus_headroom:rate' + w,
    systemTypeUsed: 'system_type:varnok_cpus_used:rate' + w,
    guestUsed: 'system:varnok_guest_cpus_used:rate' + w,
    zvmUsed: 'hypervisor:varnok_guest_cpus_used:rate' + w,
    zvmHeadroom: 'hypervisor:varnok_guest_cpus_headroom:rate' + w,
    guestEntitlement: 'system:varnok_guest_entitlement:cpus',
    guestEntitlementUsed: 'system:varnok_guest_entitlement_used:ratio_rate' + w,

    typeUsedP95: 'type:varnok_physical_cpus_used:p95_' + c.percentileWindow,
    typeHeadroomP5: 'type:varnok_physical_cpus_headroom:p5_' + c.percentileWindow,
    zvmUsedP95: 'hypervisor:varnok_guest_cpus_used:p95_' + c.percentileWindow,
    zvmHeadroomP5: 'hypervisor:varnok_guest_cpus_headroom:p5_' + c.percentileWindow,
    typeForecast: 'type:varnok_physical_cpus_used:predict_linear%s_%s' % [c.forecastWindow, c.forecastAhead],
    zvmForecast: 'hypervisor:varnok_guest_cpus_used:predict_linear%s_%s' % [c.forecastWindow, c.forecastAhead],
  },
  local r = self.recorded,

  // The physical CPUs of each type: those the hypervisor's level lists.
  local physical = 'count without (system, cpu) (%s)' % sel('varnok_cpu_management_time_seconds_total', 'system=""'),
  local management = 'sum without (system, cpu) (%s)' % rate('varnok_cpu_management_time_seconds_total', 'system=""'),
  // Seconds of the hypervisor's data per second, where its update stamp
  // advanced: without new data over the window nothing below is used, so
  // that no stale counter passes for an idle CPU.
  local advancing = '(rate(%s[%s]) > 0)' % [sel('varnok_snapshot_timestamp_seconds'), w],
  // The CPUs a logical CPU or a guest used, as the tools count them: its
  // time dispatched over its online time, both counters read at the same
  // moment, so that where within the stamp's second they were read does
  // not matter; over the stamps where there is no online time.
  local used(cputime, onlinetime, labels, extra='') =
    '(\n  %s\n  / (%s > 0)\n  or\n  %s\n  / ignoring (%s) group_left ()\n  %s\n)' % [
      rate(cputime, extra),
      rate(onlinetime, extra),
      rate(cputime, extra),
      labels,
      advancing,
    ],
  local logical = used('varnok_cpu_time_seconds_total', 'varnok_cpu_online_time_seconds_total',
                       'system, cpu, type', 'system!=""'),
  local guest = used('varnok_guest_cpu_time_seconds_total', 'varnok_guest_online_time_seconds_total',
                     'system'),
  // The partitions' logical CPUs of a type; 0 for a type whose physical
  // CPUs no partition uses (while the machine's data advances).
  local partitions = '(\n  sum without (system, cpu) %s\n  or\n  0 * %s and ignoring (type) %s\n)' % [
    logical,
    management,
    advancing,
  ],
  local guests = 'sum without (system) %s' % guest,
  // A guest's weight, and z/VM's CPUs that no guest has dedicated to it.
  local weight = 'max without (bound) (%s)' % sel('varnok_guest_weight', 'bound="current"'),
  local dedicated = '(%s == 1)' % sel('varnok_guest_dedicated'),
  local shared = '(\n  %s\n  -\n  (sum without (system) (%s and %s) or 0 * %s)\n)' % [
    sel('varnok_hypervisor_cpus'),
    sel('varnok_guest_vcpus'),
    dedicated,
    sel('varnok_hypervisor_cpus'),
  ],
  // CPUs of z/VM a guest is entitled to when every guest wants them: its
  // weight's share of the weights of the guests without dedicated CPUs, of
  // the CPUs they share.
  local entitlement = '(\n  (%s unless %s)\n  / ignoring (system) group_left ()\n  (sum without (system) (%s unless %s) > 0)\n  * ignoring (system) group_left ()\n  %s\n)' % [
    weight,
    dedicated,
    weight,
    dedicated,
    shared,
  ],

  local group(name, rules, interval) = {
    name: name,
    rules: rules,
  } + (if interval != null then { interval: interval } else {}),

  prometheusRules+:: {
    groups+: [
      group('varnok.capacity.rules', [
        { record: r.typeCapacity, expr: physical },
        {
          // The pool's CPUs in use by the partitions' logical CPUs.
          record: r.typeUsed,
          expr: partitions,
        },
        {
          // What the partitions left of the pool (the hypervisor's
          // management of it apart: type:varnok_physical_cpu_management).
          record: r.typeHeadroom,
          expr: '%s\n-\n%s' % [physical, partitions],
        },
        {
          // The consumers: CPUs of a type each partition used.
          record: r.systemTypeUsed,
          expr: 'sum without (cpu) %s' % logical,
        },
        { record: r.guestUsed, expr: guest },
        { record: r.zvmUsed, expr: guests },
        {
          record: r.zvmHeadroom,
          expr: '%s\n-\n%s' % [sel('varnok_hypervisor_cpus'), guests],
        },
        { record: r.guestEntitlement, expr: entitlement },
        {
          // Above 1: the guest uses more than its entitlement, CPU time
          // that others left.
          record: r.guestEntitlementUsed,
          expr: '%s\n/\n(%s > 0)' % [guest, entitlement],
        },
      ], c.evaluationInterval),
    ],
  },

  local quantile(q, series) = 'quantile_over_time(%g, %s[%s])' % [q, sel(series), c.percentileWindow],
  // A duration of Prometheus' form in seconds: a number and h, d or w.
  local seconds(duration) =
    local unit = std.substr(duration, std.length(duration) - 1, 1);
    std.parseInt(std.substr(duration, 0, std.length(duration) - 1))
    * { h: 3600, d: 86400, w: 604800 }[unit],
  local forecast(series) = 'predict_linear(%s[%s], %d)' % [
    sel(series),
    c.forecastWindow,
    seconds(c.forecastAhead),
  ],

  prometheusTrendRules+:: {
    groups+: [
      group('varnok.capacity.trend.rules', [
        { record: r.typeUsedP95, expr: quantile(0.95, r.typeUsed) },
        { record: r.zvmUsedP95, expr: quantile(0.95, r.zvmUsed) },
        {
          // The headroom the pool kept for 95% of the window.
          record: r.typeHeadroomP5,
          expr: quantile(0.05, r.typeHeadroom),
        },
        { record: r.zvmHeadroomP5, expr: quantile(0.05, r.zvmHeadroom) },
        {
          // The CPUs the pool's consumers will use forecastAhead from now
          // if the trend of the last forecastWindow goes on.
          record: r.typeForecast,
          expr: forecast(r.typeUsed),
        },
        { record: r.zvmForecast, expr: forecast(r.zvmUsed) },
      ], c.trendEvaluationInterval),
    ],
  },
}
