// The files that are installed: jsonnet -S -m DIR render.jsonnet
// (tests render the same with settings of their own, see tests/monitoring).
local mixin = import 'mixin.libsonnet';
{
  'varnok-rules.yaml': std.manifestYamlDoc(mixin.prometheusRules, quote_keys=false),
  'varnok-alerts.yaml': std.manifestYamlDoc(mixin.prometheusAlerts, quote_keys=false),
} + {
  [name]: std.manifestJsonEx(mixin.grafanaDashboards[name], '  ') + '\n'
  for name in std.objectFields(mixin.grafanaDashboards)
}
