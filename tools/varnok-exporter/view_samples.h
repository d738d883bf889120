// SPDX-License-Identifier: MIT
// The samples of a snapshot's view: of each of its metric families
// (fields.h), every node's data in that family.
#ifndef VARNOK_EXPORTER_VIEW_SAMPLES_H
#define VARNOK_EXPORTER_VIEW_SAMPLES_H

#include <cstddef>

#include "exposition.h"
#include "view.h"

namespace varnok::exporter {

// The samples of the family (one of tool::metric_families) of the nodes
// from first up to, not including, last: their data in the family that can
// be read, or of the hypervisor's type its one sample.
void family_samples(MetricsWriter &writer, const Family &family, const tool::View &view,
                    size_t first, size_t last);

// Every family of the view in its order, each to the writer that to gives.
void view_samples(const FamilyWriter &to, const tool::View &view);

} // namespace varnok::exporter

#endif
