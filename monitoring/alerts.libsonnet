// Alerting rules. Thresholds, durations and severities come from
// config.libsonnet; the annotations say what failed and what to look at,
// and link the alert's runbook. A summary names what is wrong and the
// threshold, never the value, so that it reads true when resolved as well.
local s = import 'selectors.libsonnet';
{
  local c = $._config,
  local r = $.recorded,
  local sel(metric, extra='') = s.select(metric, c.varnokSelector, extra),
  local percent(share) = std.toString(share * 100) + '%',

  local alert(name, expr, duration, severity, summary, description) = {
    alert: name,
    expr: expr,
    'for': duration,
    labels: { severity: severity },
    annotations: { summary: summary, description: description } + (
      if c.runbookURLPattern != '' then
        { runbook_url: c.runbookURLPattern % std.asciiLower(name) }
      else {}
    ),
  },

  prometheusAlerts+:: {
    groups+: [
      {
        name: 'varnok.alerts',
        rules: [
          alert(
            'VarnokExporterDown',
            'up{%s} == 0' % c.exporterSelector,
            c.exporterDownFor,
            c.criticalSeverity,
            'varnok-exporter on {{ $labels.instance }} cannot be scraped',
            'Prometheus has not scraped varnok-exporter at {{ $labels.instance }} for %s: '
            % c.exporterDownFor +
            'the CPU times of this machine are not being collected. Check that the service '
            + 'runs (systemctl status varnok-exporter) and listens where the scrape '
            + 'configuration points (its --listen address, a firewall, TLS and basic '
            + 'authentication settings).',
          ),
          alert(
            'VarnokExporterAbsent',
            'absent(up{%s})' % c.exporterSelector,
            c.exporterDownFor,
            c.criticalSeverity,
            'Prometheus scrapes no target of varnok-exporter (up{%s})' % c.exporterSelector,
            'For %s Prometheus has had no target that matches up{%s}, ' % [c.exporterDownFor, c.exporterSelector]
            + 'so no alert about an exporter can fire. Check that the scrape configuration '
            + 'has the job (job_name) that the alerts watch and that its targets are there '
            + '(service discovery); to watch another job, render the rules with '
            + 'exporterSelector set to it.',
          ),
          alert(
            'VarnokSnapshotsFailing',
            'rate(%s[%s]) > 0\nand ignoring (cause)\n%s == 0' % [
              sel('varnok_snapshot_failures_total'),
              c.rateInterval,
              sel('varnok_snapshot_success'),
            ],
            c.snapshotFailingFor,
            c.criticalSeverity,
            'No snapshot of the hypervisor filesystem on {{ $labels.instance }}: {{ $labels.cause }}',
            'varnok-exporter at {{ $labels.instance }} has taken no snapshot for %s; '
            % c.snapshotFailingFor +
            'the library gives the cause {{ $labels.cause }}. no_filesystem/not_mounted: '
            + 'mount the hypervisor filesystem (mount -t s390_hypfs none /sys/hypervisor/s390); '
            + 'no_rights/no_cpus: the partition lacks global performance data authority or '
            + 'the exporter\'s user cannot read the tree; refresh_failed: the filesystem\'s '
            + 'call of the hypervisor fails (the kernel\'s log, and the exporter\'s, say with '
            + 'which error); stale_stamp/no_stamp/busy/changed: refreshes of the filesystem do '
            + 'not take effect or race another reader (see the exporter\'s log).',
          ),
          alert(
            'VarnokRefreshStampStale',
            'time() - %s > %d' % [sel('varnok_snapshot_timestamp_seconds'), c.staleStampSeconds],
            c.staleStampFor,
            c.warningSeverity,
            'The CPU times of {{ $labels.instance }} are more than %d seconds old' % c.staleStampSeconds,
            'The last snapshot served for {{ $labels.instance }} was refreshed more than '
            + '%d seconds ago. With --textfile, the program that writes the file has ' % c.staleStampSeconds
            + 'stopped (its timer or --interval); an exporter that is scraped serves the '
            + 'stamp of its last snapshot while later ones fail (VarnokSnapshotsFailing '
            + 'says why); otherwise the machine\'s clock or the filesystem\'s update stamp '
            + 'is wrong.',
          ),
          alert(
            'VarnokPartitionSaturated',
            '%s > %g' % [r.systemBusy, c.busyThreshold],
            c.busyFor,
            c.warningSeverity,
            'Partition {{ $labels.system }} on {{ $labels.instance }} is busier than %s' % percent(c.busyThreshold),
            'The logical CPUs of partition {{ $labels.system }} on {{ $labels.instance }} have '
            + 'been busy for more than %s of their online time for %s. ' % [percent(c.busyThreshold), c.busyFor]
            + 'Its work waits for CPU: give it more logical CPUs or a higher weight, or move work '
            + 'away (see the per-type panel of the dashboard for which CPUs).',
          ),
          alert(
            'VarnokGuestSaturated',
            '%s > %g' % [r.guestBusy, c.busyThreshold],
            c.busyFor,
            c.warningSeverity,
            'Guest {{ $labels.system }} on {{ $labels.instance }} is busier than %s' % percent(c.busyThreshold),
            'The virtual CPUs of z/VM guest {{ $labels.system }} on {{ $labels.instance }} have '
            + 'been busy for more than %s of their online time for %s. ' % [percent(c.busyThreshold), c.busyFor]
            + 'Give the guest more virtual CPUs or a higher share, or check its CPU delay '
            + 'samples on the dashboard.',
          ),
          alert(
            'VarnokGuestCpuDelay',
            '%s > %g\nand ignoring (state)\n%s == 1' % [
              s.select(r.guestSamples, '', 'state="cpu_delay"'),
              c.cpuDelayThreshold,
              sel('varnok_guest_capped'),
            ],
            c.cpuDelayFor,
            c.warningSeverity,
            'Capped guest {{ $labels.system }} on {{ $labels.instance }} waits for CPU in more than %s of its samples' % percent(c.cpuDelayThreshold),
            'The hypervisor found the capped z/VM guest {{ $labels.system }} on '
            + '{{ $labels.instance }} waiting for CPU in more than %s of its samples for %s: ' % [percent(c.cpuDelayThreshold), c.cpuDelayFor]
            + 'its cap holds it to its share of the hypervisor\'s CPUs while it wants more, '
            + 'however idle the other guests are. Raise its share (SET SHARE), lift the cap, '
            + 'or move work away.',
          ),
          alert(
            'VarnokManagementOverhead',
            '%s > %g\nor\n%s > %g' % [
              r.systemManagement,
              c.managementThreshold,
              r.typePhysicalManagement,
              c.managementThreshold,
            ],
            c.managementFor,
            c.warningSeverity,
            'Hypervisor management of {{ if $labels.system }}partition {{ $labels.system }}'
            + '{{ else }}the physical {{ $labels.type }} CPUs{{ end }} on {{ $labels.instance }} '
            + 'takes more than %s of the CPU time' % percent(c.managementThreshold),
            'The hypervisor on {{ $labels.instance }} has spent more than %s of the CPU time ' % percent(c.managementThreshold)
            + 'on managing {{ if $labels.system }}the logical CPUs of partition {{ $labels.system }}'
            + '{{ else }}its physical {{ $labels.type }} CPUs{{ end }} '
            + 'for %s. Usually too many logical CPUs for the physical ones: reduce the ' % c.managementFor
            + 'logical CPUs of idle partitions.',
          ),
          alert(
            'VarnokCpuTypeExhausted',
            '%s > %g' % [r.typePhysicalBusy, c.capacityThreshold],
            c.capacityFor,
            c.criticalSeverity,
            'The partitions use more than %s of the physical {{ $labels.type }} CPUs of {{ $labels.instance }}' % percent(c.capacityThreshold),
            'The partitions on {{ $labels.instance }} have used more than %s of the ' % percent(c.capacityThreshold)
            + 'physical {{ $labels.type }} CPUs for %s: every partition with ' % c.capacityFor
            + '{{ $labels.type }} CPUs competes for what is left. Add capacity, or cap the '
            + 'busiest partitions (table "Busiest systems").',
          ),
          alert(
            'VarnokZvmCapacityExhausted',
            '%s > %g' % [r.hypervisorGuestBusy, c.capacityThreshold],
            c.capacityFor,
            c.criticalSeverity,
            'The guests of z/VM on {{ $labels.instance }} use more than %s of its CPUs' % percent(c.capacityThreshold),
            'The z/VM guests on {{ $labels.instance }} have used more than %s of the ' % percent(c.capacityThreshold)
            + 'hypervisor\'s CPUs for %s. Add CPUs to the z/VM partition, or lower ' % c.capacityFor
            + 'the shares of the busiest guests.',
          ),
          alert(
            'VarnokCapacityHeadroomLow',
            '%s < %g\nor\n%s < %g' % [
              r.typeHeadroomP5,
              c.headroomThreshold,
              r.zvmHeadroomP5,
              c.headroomThreshold,
            ],
            c.headroomFor,
            c.warningSeverity,
            '{{ if $labels.type }}The {{ $labels.type }} CPUs{{ else }}z/VM{{ end }} of {{ $labels.instance }} kept less than %g of its CPUs free at its peaks' % c.headroomThreshold,
            'For more than 5%% of the last %s, the consumers of ' % c.percentileWindow
            + '{{ if $labels.type }}the physical {{ $labels.type }} CPUs{{ else }}the CPUs of z/VM{{ end }} '
            + 'on {{ $labels.instance }} left less than %g of them free: ' % c.headroomThreshold
            + 'the pool is close to full at its peaks, before it is full for long. See the '
            + 'dashboard\'s capacity row for the consumers and the forecast, and plan capacity '
            + 'or move work.',
          ),
        ],
      } + (if c.evaluationInterval != null then { interval: c.evaluationInterval } else {}),
    ],
  },
}
