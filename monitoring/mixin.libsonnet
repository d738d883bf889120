// The varnok monitoring mixin: recording rules, alerts and a Grafana
// dashboard from one set of settings (config.libsonnet).
(import 'config.libsonnet') +
(import 'rules.libsonnet') +
(import 'capacity.libsonnet') +
(import 'alerts.libsonnet') +
(import 'dashboard.libsonnet')
