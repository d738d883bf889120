// SPDX-License-Identifier: MIT
// The labels a backfill gives every sample: those its scrapes would have
// had (--label NAME=VALUE), so that the past joins the series of the same
// machine and the rules and dashboards that select them.
#ifndef VARNOK_EXPORTER_BACKFILL_LABELS_H
#define VARNOK_EXPORTER_BACKFILL_LABELS_H

#include <string>
#include <utility>
#include <vector>

namespace varnok::exporter {

// Labels in the order given, names with their values (as given: not yet
// escaped).
using TargetLabels = std::vector<std::pair<std::string, std::string>>;

// The default job label, as the monitoring bundle's scrape configurations
// and its exporterSelector name it.
inline constexpr const char DEFAULT_JOB[] = "varnok";

// Adds --label's NAME=VALUE to labels. Throws UsageError for a name that is
// no label name, is reserved (__name), is one the metrics have of their own
// (system, cpu, type...) or was given before.
void add_target_label(TargetLabels &labels, const std::string &option);

// The labels of every sample, rendered (`instance="lpar7",job="varnok"`, in
// name order): those given, instance the recording's host and job
// DEFAULT_JOB where not given; a label given an empty value is left out.
std::string render_target_labels(const TargetLabels &given, const std::string &host);

} // namespace varnok::exporter

#endif
