// Alerting rules. Thresholds and durations come from config.libsonnet; the
// annotations say what failed and what to look at.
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
    annotations: { summary: summary, description: description },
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
            'critical',
            'varnok-exporter on {{ $labels.instance }} cannot be scraped',
            'Prometheus has not scraped varnok-exporter at {{ $labels.instance }} for %s: '
            % c.exporterDownFor +
            'the CPU times of this machine are not being collected. Check that the service '
            + 'runs (systemctl status varnok-exporter) and listens where the scrape '
            + 'configuration points (its --listen address, a firewall, TLS and basic '
            + 'authentication settings).',
          ),
          alert(
            'VarnokSnapshotsFailing',
            'rate(%s[%s]) > 0\nand ignoring (cause)\n%s == 0' % [
              sel('varnok_snapshot_failures_total'),
              c.rateInterval,
              sel('varnok_snapshot_success'),
            ],
            c.snapshotFailingFor,
            'critical',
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
            'warning',
            'The CPU times of {{ $labels.instance }} are {{ $value | humanizeDuration }} old',
            'The last snapshot served for {{ $labels.instance }} was refreshed more than '
            + '%d seconds ago. With --textfile, the program that writes the file has ' % c.staleStampSeconds
            + 'stopped (its timer or --interval); otherwise the machine\'s clock or the '
            + 'filesystem\'s update stamp is wrong.',
          ),
          alert(
            'VarnokPartitionSaturated',
            '%s > %g' % [r.systemBusy, c.busyThreshold],
            c.busyFor,
            'warning',
            'Partition {{ $labels.system }} on {{ $labels.instance }} is {{ $value | humanizePercentage }} busy',
            'The logical CPUs of partition {{ $labels.system }} on {{ $labels.instance }} have '
            + 'been busy for more than %s of their online time for %s. ' % [percent(c.busyThreshold), c.busyFor]
            + 'Its work waits for CPU: give it more logical CPUs or a higher weight, or move work '
            + 'away (see the per-type panel of the dashboard for which CPUs).',
          ),
          alert(
            'VarnokGuestSaturated',
            '%s > %g' % [r.guestBusy, c.busyThreshold],
            c.busyFor,
            'warning',
            'Guest {{ $labels.system }} on {{ $labels.instance }} is {{ $value | humanizePercentage }} busy',
            'The virtual CPUs of z/VM guest {{ $labels.system }} on {{ $labels.instance }} have '
            + 'been busy for more than %s of their online time for %s. ' % [percent(c.busyThreshold), c.busyFor]
            + 'Give the guest more virtual CPUs or a higher share, or check its CPU delay '
            + 'samples on the dashboard.',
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
            'warning',
            'Hypervisor management takes {{ $value | humanizePercentage }} of the CPU time on {{ $labels.instance }}',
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
            'critical',
            'The {{ $labels.type }} CPUs of {{ $labels.instance }} are {{ $value | humanizePercentage }} in use',
            'The partitions on {{ $labels.instance }} have used more than %s of the ' % percent(c.capacityThreshold)
            + 'physical {{ $labels.type }} CPUs for %s: every partition with ' % c.capacityFor
            + '{{ $labels.type }} CPUs competes for what is left. Add capacity, or cap the '
            + 'busiest partitions (table "Busiest systems").',
          ),
          alert(
            'VarnokZvmCapacityExhausted',
            '%s > %g' % [r.hypervisorGuestBusy, c.capacityThreshold],
            c.capacityFor,
            'critical',
            'The guests of z/VM on {{ $labels.instance }} use {{ $value | humanizePercentage }} of its CPUs',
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
            'warning',
            '{{ if $labels.type }}The {{ $labels.type }} CPUs{{ else }}z/VM{{ end }} of {{ $labels.instance }} kept {{ $value | printf "%.2f" }} CPUs free at their peaks',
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
