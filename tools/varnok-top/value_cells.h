// SPDX-License-Identifier: MIT
// The cells of the catalogue's data that a system's row shows from its
// node's values (a guest's memory, weights and flags): the text of each by
// the datum's unit, and the value it sorts by.
#ifndef VARNOK_TOP_VALUE_CELLS_H
#define VARNOK_TOP_VALUE_CELLS_H

#include <cstdint>
#include <optional>
#include <string>

#include "columns.h"
#include "model.h"

namespace varnok::top {

// A counter as a number column sorts by it; nothing where unreadable (such
// rows sort last).
std::optional<double> counter_order(uint64_t counter);

// The cell of the column's datum: memory (KiB) as people read it, a number
// in decimal, how a datum shows another (the flags of CAPPED and
// DEDICATED); "-" where unreadable. Empty where the row's node does not
// have the datum.
std::string value_text(Column column, const SystemRow &row);
// The value the column's datum sorts by: the number (the flags: capped
// first, then dedicated); nothing where unreadable, or where the row's
// node does not have the datum.
std::optional<double> value_order(Column column, const SystemRow &row);

} // namespace varnok::top

#endif
