// SPDX-License-Identifier: MIT
#include "value_cells.h"

#include "cells.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::top {

namespace {

using tool::FieldId;

std::optional<double> order_of(uint64_t counter) {
    if (tool::unreadable(counter)) {
        return std::nullopt;
    }
    return static_cast<double>(counter);
}

// The flags; capped guests sort first, then those with dedicated CPUs, and
// guests whose flags cannot both be read last.
ValueCell flags_cell(const SystemRow &row) {
    const int32_t capped = row.value(FieldId::capped).count();
    const int32_t dedicated = row.value(FieldId::dedicated).count();
    std::optional<double> order;
    if (capped >= 0 && dedicated >= 0) {
        order = capped * 2 + dedicated;
    }
    return {tool::flags_text(capped, dedicated).value_or("-"), order};
}

// A datum that shows others: the flags, or the one it shows as that shows.
ValueCell shown_cell(const tool::Field &datum, const SystemRow &row) {
    if (datum.id == FieldId::flags) {
        return flags_cell(row);
    }
    return value_cell(datum.shows, row);
}

} // namespace

ValueCell value_cell(Column column, const SystemRow &row) {
    const tool::Field &datum = tool::field(column);
    if ((datum.places & tool::place_bit(row.place)) == 0) {
        return {};
    }
    switch (datum.origin) {
    case tool::Origin::shown:
        return shown_cell(datum, row);
    case tool::Origin::value:
    case tool::Origin::derived:
        break;
    default:
        return {}; // a share or the node's own: the row's other cells
    }
    const uint64_t counter = row.value(column).counter();
    if (datum.unit == tool::Unit::kib) {
        return {memory_cell(counter), order_of(counter)};
    }
    return {number_cell(counter), order_of(counter)};
}

} // namespace varnok::top
