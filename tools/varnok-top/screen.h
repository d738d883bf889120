// SPDX-License-Identifier: MIT
// Draws the full screen: the title, a status line, a line for notes, the
// view (systems, CPUs or a guest's details) or the help, and the key hints
// or a prompt at the bottom; a note instead when the terminal is too small.
#ifndef VARNOK_TOP_SCREEN_H
#define VARNOK_TOP_SCREEN_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "columns.h"
#include "keys.h"
#include "model.h"

namespace varnok::top {

inline constexpr int MIN_COLUMNS = 40;
inline constexpr int MIN_LINES = 8;

struct ScreenData {
    const Model *model = nullptr; // nothing before the first snapshot
    std::string note;             // why the last tick took no snapshot
    int failed_tries = 0;         // of the first snapshot, while there is none
    std::string root;
    const ColumnChoice *columns = nullptr;
};

// Draws into stdscr and refreshes the terminal. Moves state.first_row so
// that the selected row is shown; returns the rows a page holds.
size_t draw_screen(ViewState &state, const ScreenData &data);

} // namespace varnok::top

#endif
