// SPDX-License-Identifier: MIT
#include "value_cells.h"

#include "cells.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::top {

namespace {

using tool::FieldId;

// The datum whose value a column's cell holds at the row's place: the
// column's own (the flags too), or that of the datum it shows; nullptr
// where the row's node has none, or the cell is a share or the node's own
// (the row's other cells).
const tool::Field *held_datum(Column column, const SystemRow &row) {
    const tool::Field &datum = tool::field(column);
    if ((datum.places & tool::place_bit(row.place)) == 0) {
        return nullptr;
    }
    switch (datum.origin) {
    case tool::Origin::shown:
        return datum.id == FieldId::flags ? &datum : held_datum(datum.shows, row);
    case tool::Origin::value:
    case tool::Origin::derived:
        return &datum;
    default:
        return nullptr;
    }
}

} // namespace

std::optional<double> counter_order(uint64_t counter) {
    if (tool::unreadable(counter)) {
        return std::nullopt;
    }
    return static_cast<double>(counter);
}

std::string value_text(Column column, const SystemRow &row) {
    const tool::Field *datum = held_datum(column, row);
    if (datum == nullptr) {
        return {};
    }
    if (datum->id == FieldId::flags) {
        return tool::flags_text(row.value(FieldId::capped).count(),
                                row.value(FieldId::dedicated).count())
            .value_or("-");
    }
    const uint64_t counter = row.value(datum->id).counter();
    return datum->unit == tool::Unit::kib ? memory_cell(counter) : number_cell(counter);
}

std::optional<double> value_order(Column column, const SystemRow &row) {
    const tool::Field *datum = held_datum(column, row);
    if (datum == nullptr) {
        return std::nullopt;
    }
    if (datum->id == FieldId::flags) {
        // Capped guests first, then those with dedicated CPUs; guests whose
        // flags cannot both be read last.
        const int32_t capped = row.value(FieldId::capped).count();
        const int32_t dedicated = row.value(FieldId::dedicated).count();
        if (capped < 0 || dedicated < 0) {
            return std::nullopt;
        }
        return capped * 2 + dedicated;
    }
    return counter_order(row.value(datum->id).counter());
}

} // namespace varnok::top
