// metric{matchers}: the configured matchers and a rule's own, joined.
{
  select(metric, configured, extra='')::
    local matchers = std.join(',', std.filter(function(m) m != '', [configured, extra]));
    if matchers == '' then metric else '%s{%s}' % [metric, matchers],
}
