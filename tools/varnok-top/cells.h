// SPDX-License-Identifier: MIT
// The texts of the cells that both views show, on the screen and in batch
// mode.
#ifndef VARNOK_TOP_CELLS_H
#define VARNOK_TOP_CELLS_H

#include <cstdint>
#include <optional>
#include <string>

#include "columns.h"
#include "model.h"

namespace varnok::top {

// Names and types are bytes: every byte that is not printable ASCII, and
// the backslash, shows as \xHH (see text.h), so that nothing written to the
// terminal acts on it, and each byte takes one column.
std::string printable(const std::string &bytes);

// A share in percent with one decimal, or "-".
std::string share_cell(const std::optional<double> &percent);
// The same with its sign in a sentence ("87.5%"), or "-" alone.
std::string share_text(const std::optional<double> &percent);

// Microseconds as a duration people read ("41.0d", "3.4h"; see text.h),
// "-" when unreadable.
std::string duration_cell(const std::optional<uint64_t> &microseconds);

// Memory in KiB as people read it ("1.5G", see text.h), "-" when
// unreadable.
std::string memory_cell(uint64_t kib);

// A counter or value as decimal text, "-" when unreadable.
std::string number_cell(uint64_t value);

// CPU counts by type, "CP(4) ZIIP(2)".
std::string types_cell(const TypeCounts &types);

std::string system_cell(Column column, const SystemRow &row);
std::string cpu_cell(Column column, const CpuRow &row);

} // namespace varnok::top

#endif
