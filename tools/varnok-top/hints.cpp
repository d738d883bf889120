// SPDX-License-Identifier: MIT
#include "hints.h"

#include <cstdio>

#include "cells.h"
#include "columns.h"

namespace varnok::top {

namespace {

// Builds the text that tells the user about keys and state, as plain strings; drawing and key
// handling happen elsewhere. The place of the rows below the top picks the noun and the
// DetailsWords, so a tree of guests and a tree of systems get different wording from the same
// code. CPU type hints depend on has_cpu_types, the test that key_context also uses, which keeps
// the hints in step with what the t key does.
std::string seconds_text(double seconds) {
    // %g prints at most six significant digits and drops trailing zeros, so 1.0 gives "1s" and 2.5
    // gives "2.5s", well within the buffer.
    char text[32];
    (void)std::snprintf(text, sizeof text, "%gs", seconds);
    return text;
}

// The keys that move in the systems view and in the views below it.
std::vector<std::string> view_lines(const Model &model) {
    const tool::Place members = member_place(model);
    const char *noun = tool::place_words(members).one;
    const DetailsWords &words = tree_words(members);
    std::vector<std::string> lines = {
        words.help_title,
        "",
        std::string("  Up, Down, PgUp, PgDn  select a ") + noun + " (also k, j); scroll " +
            words.scrolled,
    };
    lines.insert(lines.end(), words.enter_help.begin(), words.enter_help.end());
    lines.push_back(std::string("  /                     select a ") + noun + " by name");
    // Without CPU types the t key only shows a message, so the help leaves it out.
    if (has_cpu_types(model)) {
        lines.emplace_back("  t                     count only CPUs of the next type, then all");
    }
    return lines;
}

} // namespace

std::vector<std::string> help_lines(const Model &model, bool replaying) {
    std::vector<std::string> lines = view_lines(model);
    // A replay plays at the recorded pace, moved by its own keys.
    if (replaying) {
        lines.insert(lines.end(),
                     {"  p                     pause or go on",
                      "  , .                   one snapshot back, forward (and pause)",
                      "  G                     go to HH:MM[:SS] or YYYY-MM-DD HH:MM:SS",
                      "  + -                   twice, half as fast"});
    } else {
        lines.insert(lines.end(), {"  d                     change the delay between snapshots",
                                   "  p                     pause or go on"});
    }
    lines.insert(lines.end(),
                 {
                     "  ?                     this help (q: quit, any other key: back)",
                     "  q                     quit",
                     "",
                     "Sort keys (the same key again reverses):",
                 });
    // A bit mask of the places in this tree; a column is listed when it shares at least one bit
    // with it. Columns with key 0 have no sort key and are skipped.
    const unsigned places = tool::tree_places(model.root.place);
    for (const ColumnInfo &info : all_columns()) {
        if (info.key != 0 && (info.places & places) != 0) {
            lines.push_back(std::string("  ") + info.key + "  " + info.heading + ": " + info.help);
        }
    }
    return lines;
}

std::string status_line(const ViewState &state, const Model &model) {
    const ColumnInfo &sort = column_info(state.order.column);
    // Number columns start with the largest first and text columns in ascending order, and reverse
    // flips either. A number column with reverse false gives "(down)", with reverse true "(up)"; a
    // text column with reverse false gives "(up)".
    const bool down = sort.number != state.order.reverse;
    std::string line = std::string("sort ") + sort.heading + (down ? " (down)" : " (up)");
    if (has_cpu_types(model)) {
        line += "  type " + (state.type_filter ? printable(*state.type_filter) : "all");
    }
    // A replay plays at the recorded pace: where it stands, not a delay.
    line +=
        state.replaying ? "  " + state.replay_status : "  delay " + seconds_text(state.interval);
    if (state.paused) {
        line += "  PAUSED";
    }
    return line;
}

// The order of the tests is the priority. While a search prompt is open its input hides the "no
// ... matches" message, which appears once Enter closes the prompt.
std::string bottom_line(const ViewState &state, const Model &model) {
    if (state.prompt == Prompt::search) {
        return "search: " + state.input;
    }
    if (state.prompt == Prompt::delay) {
        return "delay in seconds: " + state.input;
    }
    if (state.prompt == Prompt::jump) {
        return "go to time: " + state.input;
    }
    if (!state.message.empty()) {
        return state.message;
    }
    if (state.replaying) {
        return ", back  . forward  G go to  + - speed  p pause  ? help  q quit";
    }
    // The systems view opens what its rows open; a view below it goes back.
    const bool search = state.view == View::systems || details_words(state.view).search_hint;
    std::string line = state.view == View::systems
                           ? std::string("Enter ") + tree_words(member_place(model)).enter_hint
                           : std::string("Esc back");
    if (search) {
        line += "  / search";
    }
    if (has_cpu_types(model)) {
        line += "  t type";
    }
    return line + "  p pause  d delay  ? help  q quit";
}

} // namespace varnok::top
