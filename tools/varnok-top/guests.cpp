// SPDX-License-Identifier: MIT
// The model of a z/VM tree: its guests as the hypervisor's systems.
#include <algorithm>

#include "model.h"
#include "unreadable.h"

namespace varnok::top {

namespace {

// The type is spelled out for the second branch because nullopt and a plain integer have no common
// type.
std::optional<uint64_t> readable(uint64_t value) {
    return tool::unreadable(value) ? std::nullopt : std::optional<uint64_t>(value);
}

// Unreadable values are skipped, and the sum stays empty until a readable one arrives: nothing, 5,
// nothing, 7 gives 12, while a sum of unreadable values alone stays without a value instead of
// showing 0.
void add(std::optional<uint64_t> &sum, const std::optional<uint64_t> &value) {
    if (value) {
        sum = sum.value_or(0) + *value;
    }
}

void add(std::optional<double> &sum, const std::optional<double> &value) {
    if (value) {
        sum = sum.value_or(0) + *value;
    }
}

// Every guest sits directly below the hypervisor, so its depth is 1 and its path is "systems/"
// with its name.
SystemRow guest_row(const zvm_guest_record &guest, const tool::ShareRule &rule) {
    SystemRow row;
    row.path = std::string("systems/") + guest.name;
    row.name = guest.name;
    row.depth = 1;
    row.cpu_count = guest.cpu_count;
    row.cputime = readable(guest.cputime_us);
    row.onlinetime = readable(guest.onlinetime_us);
    const tool::GuestShares shares = rule.guest(guest);
    row.busy = shares.busy;
    // The values are positional and must follow the order of the members of GuestValues; several
    // are plain numbers, so a swap could compile unnoticed.
    row.guest = GuestValues{guest.mem_used_kib,
                            guest.mem_max_kib,
                            guest.mem_min_kib,
                            guest.mem_share_kib,
                            guest.weight_cur,
                            guest.weight_min,
                            guest.weight_max,
                            guest.capped,
                            guest.dedicated,
                            tool::guest_counters(guest),
                            shares};
    return row;
}

} // namespace

Model build_model(const zvm_record &snapshot, const tool::Samples *previous) {
    // One rule serves all guests, so their shares and the interval of the model rest on the same
    // pair of snapshots.
    const tool::ShareRule rule(previous, snapshot.stamp);
    Model model;
    model.zvm = true;
    model.hypervisor = snapshot.type;
    model.stamp = snapshot.stamp;
    model.interval = rule.seconds();
    model.root.path = ".";
    model.root.name = snapshot.type;
    model.root.cpu_count = snapshot.cpu_count;
    model.total.path = "";
    model.total.name = "TOTAL";
    for (int32_t i = 0; i < snapshot.guest_count; ++i) {
        SystemRow row = guest_row(snapshot.guests[i], rule);
        // A negative count means unreadable and adds nothing; without the clamp it would lower the
        // total.
        model.total.cpu_count += std::max<int32_t>(row.cpu_count, 0);
        add(model.total.busy, row.busy);
        add(model.total.cputime, row.cputime);
        add(model.total.onlinetime, row.onlinetime);
        // The row is moved into the tree last, because the sums above still read it.
        model.root.systems.push_back(std::move(row));
    }
    return model;
}

} // namespace varnok::top
