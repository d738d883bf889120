// SPDX-License-Identifier: MIT
// The exporter's figures about its own snapshots.
#ifndef VARNOK_EXPORTER_STATUS_H
#define VARNOK_EXPORTER_STATUS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "diagnose.h"

namespace varnok::exporter {

// The causes of failure that the diagnosis tells apart, the last one
// being tool::Cause::changed.
inline constexpr size_t CAUSE_COUNT = static_cast<size_t>(tool::Cause::changed) + 1;

struct Status {
    bool success = false;
    double duration = 0;   // seconds the last attempt took, its retries included
    uint64_t attempts = 0; // calls of the library since the start
    std::array<uint64_t, CAUSE_COUNT> failures{}; // failed snapshots by cause
    long last_stamp = 0; // the stamp of the last snapshot taken; 0 before it
};

} // namespace varnok::exporter

#endif
