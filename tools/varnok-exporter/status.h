// SPDX-License-Identifier: MIT
// The exporter's figures about its own snapshots.
#ifndef VARNOK_EXPORTER_STATUS_H
#define VARNOK_EXPORTER_STATUS_H

#include <array>
#include <cstdint>

namespace varnok::exporter {

// Why a snapshot could not be taken, as far as the exporter can tell.
enum class Cause : unsigned {
    not_mounted, // no such directory, or no update file in it
    no_access,   // the update file may not be written
    busy,        // refreshed by someone else in this second, or changed during the walk
    other,       // anything else (a broken tree, no memory)
};
inline constexpr size_t CAUSE_COUNT = 4;

// The label value of a cause.
inline const char *cause_name(Cause cause) {
    switch (cause) {
    case Cause::not_mounted:
        return "not_mounted";
    case Cause::no_access:
        return "no_access";
    case Cause::busy:
        return "busy";
    case Cause::other:
        break;
    }
    return "other";
}

struct Status {
    bool success = false;
    double duration = 0; // seconds the last attempt took
    uint64_t attempts = 0;
    std::array<uint64_t, CAUSE_COUNT> failures{};
};

} // namespace varnok::exporter

#endif
