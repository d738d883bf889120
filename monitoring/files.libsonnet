// The rendered files of a mixin: its rules (those over the exporter's
// series, and the trends over recorded ones), its alerts and its dashboards.
function(mixin) {
  'varnok-rules.yaml': std.manifestYamlDoc(mixin.prometheusRules, quote_keys=false),
  'varnok-trend-rules.yaml': std.manifestYamlDoc(mixin.prometheusTrendRules, quote_keys=false),
  'varnok-alerts.yaml': std.manifestYamlDoc(mixin.prometheusAlerts, quote_keys=false),
} + {
  [name]: std.manifestJsonEx(mixin.grafanaDashboards[name], '  ') + '\n'
  for name in std.objectFields(mixin.grafanaDashboards)
}
