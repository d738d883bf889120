// SPDX-License-Identifier: MIT
#include "screen.h"

#include <curses.h>

#include <algorithm>
#include <string>

#include "cells.h"
#include "cpu_view.h"
#include "guest_view.h"
#include "hints.h"
#include "options.h"
#include "systems_view.h"
#include "take.h"
#include "text.h"

namespace varnok::top {

namespace {

// Lines above the view: title, status, then the note (at least one line).
inline constexpr int NOTE_LINE = 2;
// Lines a note may take above a view: the rest is the view's.
inline constexpr size_t MAX_NOTE_LINES = 3;

// Cuts the text at the terminal's width. For a reversed line the rest is filled with blanks, as
// attributes show only on cells that are written: 10 characters on 80 columns get 70 blanks.
void put_line(int y, const std::string &text, attr_t attributes = A_NORMAL) {
    const int width = COLS;
    (void)move(y, 0);
    (void)attrset(attributes);
    (void)addnstr(text.c_str(), std::min(static_cast<int>(text.size()), width));
    if ((attributes & A_REVERSE) != 0) {
        // A highlighted line spans the width.
        for (int x = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(width)));
             x < width; ++x) {
            (void)addch(' ');
        }
    }
    (void)attrset(A_NORMAL);
}

void draw_too_small() {
    const std::string size = std::to_string(COLS) + "x" + std::to_string(LINES) + ", need " +
                             std::to_string(MIN_COLUMNS) + "x" + std::to_string(MIN_LINES);
    put_line(0, "Terminal too small");
    // Only lines that exist are written, as the terminal may be a single line high.
    if (LINES > 1) {
        put_line(1, size);
    }
    if (LINES > 2) {
        put_line(2, "q quits");
    }
}

// Draws rows from line y on, at most count of them, starting at first.
void draw_rows(int y, const std::vector<std::string> &rows, size_t first, size_t count,
               std::optional<size_t> highlighted) {
    for (size_t i = first; i < rows.size() && i < first + count; ++i) {
        // The highlight is an index into rows, not a screen line: with first at 3, row 5 lands on
        // line y + 2.
        put_line(y + static_cast<int>(i - first), rows[i],
                 highlighted && *highlighted == i ? A_REVERSE : A_NORMAL);
    }
}

// Keeps the highlighted row within the rows shown.
void scroll_to(size_t &first, size_t row, size_t page) {
    // Moves the page no further than needed. With a page of 10 starting at 0, row 12 makes it
    // start at 3 and becomes the last row shown.
    if (row < first) {
        first = row;
    } else if (row >= first + page) {
        first = row + 1 - page;
    }
}

size_t draw_systems(ViewState &state, const ScreenData &data, int top) {
    const SystemsView view =
        systems_view(*data.model, table_columns(*data.columns, system_places(*data.model)),
                     static_cast<size_t>(COLS));
    put_line(top, view.table.heading, A_REVERSE);
    // Rows between the heading and the bottom line, the total row last.
    const size_t space = static_cast<size_t>(std::max(LINES - top - 3, 1));
    const auto found = std::find(view.paths.begin(), view.paths.end(), state.selected);
    // A selected system may have left the tree or been filtered out; the first row then takes
    // over. found still points to the end afterwards, which gives index 0 below, the same row.
    if (found == view.paths.end() && !view.paths.empty()) {
        state.selected = view.paths.front();
    }
    const size_t selected =
        found == view.paths.end() ? 0 : static_cast<size_t>(found - view.paths.begin());
    // The total is split off so that it neither scrolls nor can be selected. This relies on the
    // table having at least that row.
    std::vector<std::string> rows(view.table.rows.begin(), view.table.rows.end() - 1);
    scroll_to(state.first_row, selected, space);
    // The list may have become shorter since the last drawing: 20 rows in a space of 18 can start
    // at row 2 at the latest. The selected row stays visible, as the page then reaches the end.
    state.first_row = std::min(state.first_row, rows.size() > space ? rows.size() - space : 0);
    draw_rows(top + 1, rows, state.first_row, space, selected);
    // The inner min keeps the unsigned difference from wrapping below zero. With 5 rows in a space
    // of 18 the total goes right under the fifth, not to the bottom of the screen.
    const size_t drawn = std::min(space, rows.size() - std::min(rows.size(), state.first_row));
    put_line(top + 1 + static_cast<int>(drawn), view.table.rows.back(), A_BOLD);
    return space;
}

size_t draw_cpus(ViewState &state, const ScreenData &data, int top) {
    const SystemRow *system = find_system(*data.model, state.selected);
    // The path is looked up anew at each drawing, as another snapshot or filter may have removed
    // the system. The view itself is switched back, so the next drawing starts from the systems
    // too.
    if (system == nullptr) {
        state.view = View::systems;
        state.message = "the system is gone";
        return draw_systems(state, data, top);
    }
    put_line(top, cpu_view_title(*system), A_BOLD);
    const TableText table =
        cpu_view(*system, table_columns(*data.columns, tool::place_bit(tool::Place::cpu)),
                 static_cast<size_t>(COLS));
    put_line(top + 1, table.heading, A_REVERSE);
    const size_t space = static_cast<size_t>(std::max(LINES - top - 3, 1));
    // Nothing is selected in this view, so first_row alone says where the page starts and is only
    // held back from running past the end.
    state.first_row =
        std::min(state.first_row, table.rows.size() > space ? table.rows.size() - space : 0);
    draw_rows(top + 2, table.rows, state.first_row, space, std::nullopt);
    return space;
}

size_t draw_guest(ViewState &state, const ScreenData &data, int top) {
    const SystemRow *guest = find_system(*data.model, state.selected);
    // A row without guest shares is not a guest, even if its path matches.
    if (guest == nullptr || !guest->guest_shares) {
        state.view = View::systems;
        state.message = "the guest is gone";
        return draw_systems(state, data, top);
    }
    put_line(top, guest_view_title(*guest), A_BOLD);
    const std::vector<std::string> lines = guest_view(*guest, static_cast<size_t>(COLS));
    // One row more than in the other views: only the title and the bottom line are taken off.
    const size_t space = static_cast<size_t>(std::max(LINES - top - 2, 1));
    state.first_row = std::min(state.first_row, lines.size() > space ? lines.size() - space : 0);
    draw_rows(top + 1, lines, state.first_row, space, std::nullopt);
    return space;
}

void draw_help(const Model &model, bool replaying) {
    std::vector<std::string> lines = help_lines(model, replaying);
    // A short terminal loses the blank lines first.
    if (lines.size() > static_cast<size_t>(std::max(LINES - 1, 0))) {
        std::erase(lines, std::string());
    }
    for (size_t i = 0; i < lines.size() && static_cast<int>(i) < LINES - 1; ++i) {
        put_line(static_cast<int>(i), lines[i], i == 0 ? A_BOLD : A_NORMAL);
    }
}

// The note in full: why there is no newer snapshot, or what the first
// snapshot's shares cover.
std::string note_text(const ScreenData &data) {
    if (data.model == nullptr) {
        return data.note.empty() ? std::string()
                                 : "no snapshot yet (try " + std::to_string(data.failed_tries) +
                                       " of " + std::to_string(tool::MAX_TRIES) +
                                       ", a second apart): " + printable(data.note);
    }
    // Comes before the hint about the first shares, since a failed refresh matters more when both
    // apply.
    if (!data.note.empty()) {
        return "last good snapshot " + tool::stamp_text(data.model->stamp) +
               "; no new one: " + printable(data.note);
    }
    if (data.model->interval == 0) {
        return "shares over the time online until the next snapshot";
    }
    return {};
}

// Draws the note from NOTE_LINE on, wrapped (a cause is longer than a line
// and matters in full); returns the line after it, where the view starts.
int draw_note(const ScreenData &data) {
    std::vector<std::string> lines = tool::wrap_text(note_text(data), static_cast<size_t>(COLS));
    // Without a model no view follows, so the note may fill everything down to the bottom line: 21
    // of 24 lines. Otherwise it is cut at its limit to leave the view its room.
    const size_t room = data.model == nullptr
                            ? static_cast<size_t>(std::max(LINES - NOTE_LINE - 1, 1))
                            : MAX_NOTE_LINES;
    if (lines.size() > room) {
        lines.resize(room);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        put_line(NOTE_LINE + static_cast<int>(i), lines[i]);
    }
    return NOTE_LINE + static_cast<int>(lines.size());
}

// Draws the view that state shows; returns the rows a page holds.
size_t draw_view(ViewState &state, const ScreenData &data, int top) {
    switch (state.view) {
    case View::cpus:
        return draw_cpus(state, data, top);
    case View::guest:
        return draw_guest(state, data, top);
    case View::systems:
        break;
    }
    // Stands after the switch so that every path returns a page size.
    return draw_systems(state, data, top);
}

} // namespace

size_t draw_screen(ViewState &state, const ScreenData &data) {
    // Gives the help, status and bottom lines a model to read before the first snapshot.
    const Model &shown = data.model != nullptr ? *data.model : empty_model();
    (void)erase();
    // Stays at 1 when no view is drawn, so the caller does not get a page of zero rows.
    size_t page = 1;
    if (COLS < MIN_COLUMNS || LINES < MIN_LINES) {
        draw_too_small();
    } else if (state.help) {
        draw_help(shown, state.replaying);
    } else {
        if (data.model != nullptr) {
            put_line(0, title_line(*data.model, static_cast<size_t>(COLS)), A_BOLD);
        } else {
            put_line(0, "varnok-top  " + printable(data.root) + "  waiting for a snapshot", A_BOLD);
        }
        put_line(1, status_line(state, shown));
        const int top = draw_note(data);
        if (data.model != nullptr) {
            page = draw_view(state, data, top);
        }
        // Drawn after the view, because drawing can change the state: a system that is gone
        // switches the view and sets a message.
        put_line(LINES - 1, bottom_line(state, shown));
    }
    (void)refresh();
    return page;
}

} // namespace varnok::top
