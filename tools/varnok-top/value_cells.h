// SPDX-License-Identifier: MIT
// The cells of the catalogue's data that a system's row shows from its
// node's values (a guest's memory, weights and flags): the text of each by
// the datum's unit, and the value it sorts by.
#ifndef VARNOK_TOP_VALUE_CELLS_H
#define VARNOK_TOP_VALUE_CELLS_H

#include <optional>
#include <string>

#include "columns.h"
#include "model.h"

namespace varnok::top {

struct ValueCell {
    std::string text;
    // What a number column sorts by; nothing where unreadable (sorted
    // last) and for a text column.
    std::optional<double> order;
};

// The cell of the column's datum: memory (KiB) as people read it, a number
// in decimal, how a datum shows another (the flags of CAPPED and
// DEDICATED); "-" where unreadable. An empty cell without an order where
// the row's node does not have the datum.
ValueCell value_cell(Column column, const SystemRow &row);

} // namespace varnok::top

#endif
