// Recording rules: the shares that the alerts and the dashboard read, named
// level:metric:operations. The level is what a series keeps besides the
// labels of its target (job, instance and any a fleet adds): system, type
// (of CPU), or hypervisor for one series per machine.
local s = import 'selectors.libsonnet';
{
  local c = $._config,
  local w = c.rateInterval,
  local sel(metric, extra='') = s.select(metric, c.varnokSelector, extra),
  local rate(metric, extra='') = 'rate(%s[%s])' % [sel(metric, extra), w],

  // The names, for the alerts and the dashboard.
  recorded:: {
    systemTypeBusy: 'system_type:varnok_cpu_busy:ratio_rate' + w,
    systemBusy: 'system:varnok_cpu_busy:ratio_rate' + w,
    systemManagement: 'system:varnok_cpu_management:ratio_rate' + w,
    typePhysicalBusy: 'type:varnok_physical_cpu_busy:ratio_rate' + w,
    typePhysicalManagement: 'type:varnok_physical_cpu_management:ratio_rate' + w,
    hypervisorPhysicalBusy: 'hypervisor:varnok_physical_cpu_busy:ratio_rate' + w,
    hypervisorPhysicalManagement: 'hypervisor:varnok_physical_cpu_management:ratio_rate' + w,
    hypervisorSystems: 'hypervisor:varnok_systems:count',
    hypervisorSnapshotSuccess: 'hypervisor:varnok_snapshot_success:ratio_avg' + w,
    guestBusy: 'system:varnok_guest_cpu_busy:ratio_rate' + w,
    guestMemoryUsed: 'system:varnok_guest_memory_used:ratio',
    guestSamples: 'system_state:varnok_guest_samples:ratio_rate' + w,
    hypervisorGuestBusy: 'hypervisor:varnok_guest_cpu_busy:ratio_rate' + w,
  },
  local r = self.recorded,

  local group(name, rules) = {
    name: name,
    rules: rules,
  } + (if c.evaluationInterval != null then { interval: c.evaluationInterval } else {}),

  // Seconds of the hypervisor's data per second: how fast the update stamp
  // of the snapshots served advanced. Without a new snapshot over the whole
  // window (a textfile nobody writes, failures) it is 0 and filtered out,
  // so that shares over it are absent; once snapshots come again, the
  // counters' jump over the gap is set against the stamp's, not against
  // the window.
  local advancing = '(rate(%s[%s]) > 0)' % [sel('varnok_snapshot_timestamp_seconds'), w],
  // The online time of the CPUs, where it advanced.
  local online(without, extra='') =
    '(sum without (%s) (%s) > 0)' % [without, rate('varnok_cpu_online_time_seconds_total', extra)],
  local physicalCpus(without) =
    'count without (%s) (%s)' % [without, sel('varnok_cpu_management_time_seconds_total', 'system=""')],
  // The physical CPUs (of a type, or all) times the data's seconds per
  // second: the CPU seconds that they had.
  local physicalCapacity(without) =
    '(%s\n * ignoring (type) group_left ()\n%s)' % [physicalCpus(without), advancing],

  prometheusRules+:: {
    groups+: [
      group('varnok.lpar.rules', [
        {
          // Busy share of a system's CPUs of one type: dispatched time over
          // online time (LPAR partitions; onlinetime is in the extended
          // data format only).
          record: r.systemTypeBusy,
          expr: 'sum without (cpu) (%s)\n/\n%s' % [
            rate('varnok_cpu_time_seconds_total'),
            online('cpu'),
          ],
        },
        {
          record: r.systemBusy,
          expr: 'sum without (cpu, type) (%s)\n/\n%s' % [
            rate('varnok_cpu_time_seconds_total'),
            online('cpu, type'),
          ],
        },
        {
          // The hypervisor's management of a partition's CPUs, over their
          // online time.
          record: r.systemManagement,
          expr: 'sum without (cpu, type) (%s)\n/\n%s' % [
            rate('varnok_cpu_management_time_seconds_total', 'system!=""'),
            online('cpu, type', 'system!=""'),
          ],
        },
        {
          // Physical CPUs of a type in use by the partitions' logical CPUs
          // of that type, as a share of the physical CPUs of the type.
          record: r.typePhysicalBusy,
          expr: 'sum without (system, cpu) (%s)\n/\n%s' % [
            rate('varnok_cpu_time_seconds_total', 'system!=""'),
            physicalCapacity('system, cpu'),
          ],
        },
        {
          // Physical CPUs of a type in use by the hypervisor's management.
          record: r.typePhysicalManagement,
          expr: 'sum without (system, cpu) (%s)\n/\n%s' % [
            rate('varnok_cpu_management_time_seconds_total', 'system=""'),
            physicalCapacity('system, cpu'),
          ],
        },
        {
          record: r.hypervisorPhysicalBusy,
          expr: 'sum without (system, cpu, type) (%s)\n/\n%s' % [
            rate('varnok_cpu_time_seconds_total', 'system!=""'),
            physicalCapacity('system, cpu, type'),
          ],
        },
        {
          record: r.hypervisorPhysicalManagement,
          expr: 'sum without (system, cpu, type) (%s)\n/\n%s' % [
            rate('varnok_cpu_management_time_seconds_total', 'system=""'),
            physicalCapacity('system, cpu, type'),
          ],
        },
      ]),
      group('varnok.snapshot.rules', [
        {
          // Partitions or guests in the snapshot: the systems right below
          // the hypervisor, each counted by its series of CPUs (LPAR) or
          // of online time (z/VM).
          record: r.hypervisorSystems,
          expr: 'count without (system) (\n  %s\n  or\n  %s\n)' % [
            sel('varnok_level_cpus', 'system!="",system!~".+/.+"'),
            sel('varnok_guest_online_time_seconds_total'),
          ],
        },
        {
          // Share of the scrapes that got a snapshot.
          record: r.hypervisorSnapshotSuccess,
          expr: 'avg_over_time(%s[%s])' % [sel('varnok_snapshot_success'), w],
        },
      ]),
      group('varnok.zvm.rules', [
        {
          // Busy share of a guest's virtual CPUs: CPU time over online time
          // times the virtual CPUs.
          record: r.guestBusy,
          expr: '%s\n/\n((%s > 0) * (%s > 0))' % [
            rate('varnok_guest_cpu_time_seconds_total'),
            rate('varnok_guest_online_time_seconds_total'),
            sel('varnok_guest_vcpus'),
          ],
        },
        {
          record: r.guestMemoryUsed,
          expr: '%s\n/ ignoring (kind)\n(%s > 0)' % [
            sel('varnok_guest_memory_bytes', 'kind="used"'),
            sel('varnok_guest_memory_bytes', 'kind="max"'),
          ],
        },
        {
          // What the hypervisor's samples of a guest found it doing.
          record: r.guestSamples,
          expr: '%s\n/ ignoring (state) group_left ()\n(%s > 0)' % [
            rate('varnok_guest_samples_total'),
            rate('varnok_guest_samples_taken_total'),
          ],
        },
        {
          // z/VM's CPUs in use by its guests, as a share of them (over the
          // data's seconds, as the physical CPUs above).
          record: r.hypervisorGuestBusy,
          expr: 'sum without (system) (%s)\n/\n((%s > 0) * %s)' % [
            rate('varnok_guest_cpu_time_seconds_total'),
            sel('varnok_hypervisor_cpus'),
            advancing,
          ],
        },
      ]),
    ],
  },
}
