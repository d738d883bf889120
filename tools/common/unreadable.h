// SPDX-License-Identifier: MIT
// The mark of a counter or value that could not be read, as the libraries'
// records and the recordings hold it.
#ifndef VARNOK_TOOL_UNREADABLE_H
#define VARNOK_TOOL_UNREADABLE_H

#include <cstdint>

#include "hypervisor_snapshot.h"

namespace varnok::tool {

inline constexpr uint64_t UNREADABLE = VARNOK_UNREADABLE;

// Whether value is marked unreadable.
constexpr bool unreadable(uint64_t value) {
    return value == UNREADABLE;
}

} // namespace varnok::tool

#endif
