// SPDX-License-Identifier: MIT
// The samples of an LPAR tree: its levels' and CPUs' families, its type
// and stamp.
#ifndef VARNOK_EXPORTER_LEVEL_SAMPLES_H
#define VARNOK_EXPORTER_LEVEL_SAMPLES_H

#include <array>

#include "exposition.h"
#include "hypervisor_snapshot.h"
#include "levels.h"

namespace varnok::exporter {

// The samples of one level in a family of the levels.
using LevelSamples = void (*)(MetricsWriter &, const tool::Level &);

struct LevelFamily {
    const Family &family;
    LevelSamples samples;
};

// The families of the levels, in the order they are written.
extern const std::array<LevelFamily, 5> LEVEL_FAMILIES;

// The type and stamp of a snapshot of levels and CPUs.
void tree_type(const FamilyWriter &to, const system_record &tree);

// The levels' and CPUs' families of a snapshot, then its type and stamp.
void tree_samples(const FamilyWriter &to, const system_record &tree);

} // namespace varnok::exporter

#endif
