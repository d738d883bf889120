// SPDX-License-Identifier: MIT
#include "keys.h"

#include <curses.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "columns.h"
#include "options.h"

namespace varnok::top {

namespace {

inline constexpr int ESCAPE = 27;
inline constexpr int DELETE = 127;
inline constexpr int BACKSPACE = 8;

bool is_enter(int key) {
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

size_t selected_index(const ViewState &state, const KeyContext &context) {
    const auto found = std::find(context.paths.begin(), context.paths.end(), state.selected);
    return found == context.paths.end() ? 0 : static_cast<size_t>(found - context.paths.begin());
}

void select_index(ViewState &state, const KeyContext &context, long index) {
    if (context.paths.empty()) {
        return;
    }
    const long last = static_cast<long>(context.paths.size()) - 1;
    state.selected = context.paths[static_cast<size_t>(std::clamp(index, 0L, last))];
}

// Selects the first system whose name holds the text, in any case.
void search(ViewState &state, const KeyContext &context) {
    const std::string wanted = lower(state.input);
    for (size_t i = 0; i < context.names.size(); ++i) {
        if (lower(context.names[i]).find(wanted) != std::string::npos) {
            state.selected = context.paths[i];
            state.message.clear();
            return;
        }
    }
    state.message =
        std::string(context.zvm ? "no guest" : "no system") + " matches '" + state.input + "'";
}

void prompt_key(int key, ViewState &state, const KeyContext &context) {
    if (key == ESCAPE) {
        state.prompt = Prompt::none;
        state.message.clear();
        return;
    }
    if (is_enter(key)) {
        if (state.prompt == Prompt::jump) {
            state.replay_jump = state.input;
        }
        if (state.prompt == Prompt::delay) {
            const std::optional<double> interval = tool::parse_seconds(state.input, MAX_INTERVAL);
            if (interval) {
                state.interval = *interval;
                state.interval_changed = true;
            } else {
                state.message = "the delay is 1 to 86400 seconds: " + state.input;
            }
        }
        state.prompt = Prompt::none;
        return;
    }
    if (key == KEY_BACKSPACE || key == DELETE || key == BACKSPACE) {
        if (!state.input.empty()) {
            state.input.pop_back();
        }
    } else if (key >= 0x20 && key < 0x7f) {
        state.input += static_cast<char>(key);
    } else {
        return;
    }
    if (state.prompt == Prompt::search) {
        search(state, context);
    }
}

void cycle_type_filter(ViewState &state, const KeyContext &context) {
    if (!state.type_filter) {
        if (!context.types.empty()) {
            state.type_filter = context.types.front();
        }
        return;
    }
    const auto found = std::find(context.types.begin(), context.types.end(), *state.type_filter);
    if (found == context.types.end() || found + 1 == context.types.end()) {
        state.type_filter.reset();
    } else {
        state.type_filter = *(found + 1);
    }
}

// In the CPU and details views the movement keys scroll their rows (the
// screen keeps first_row within them). false for any other key.
bool scroll_rows(int key, ViewState &state, long page) {
    const auto first = static_cast<long>(state.first_row);
    long moved = 0;
    switch (key) {
    case KEY_UP:
    case 'k':
        moved = first - 1;
        break;
    case KEY_DOWN:
    case 'j':
        moved = first + 1;
        break;
    case KEY_PPAGE:
        moved = first - page;
        break;
    case KEY_NPAGE:
        moved = first + page;
        break;
    case KEY_HOME:
        moved = 0;
        break;
    case KEY_END:
        moved = LONG_MAX / 2;
        break;
    default:
        return false;
    }
    state.first_row = static_cast<size_t>(std::max(moved, 0L));
    return true;
}

// In the systems view the movement keys select a system. false for any
// other key.
bool select_system(int key, ViewState &state, const KeyContext &context) {
    const long index = static_cast<long>(selected_index(state, context));
    const long page = static_cast<long>(std::max<size_t>(context.page, 1));
    switch (key) {
    case KEY_UP:
    case 'k':
        select_index(state, context, index - 1);
        return true;
    case KEY_DOWN:
    case 'j':
        select_index(state, context, index + 1);
        return true;
    case KEY_PPAGE:
        select_index(state, context, index - page);
        return true;
    case KEY_NPAGE:
        select_index(state, context, index + page);
        return true;
    case KEY_HOME:
        select_index(state, context, 0);
        return true;
    case KEY_END:
        select_index(state, context, static_cast<long>(context.paths.size()));
        return true;
    default:
        return false;
    }
}

// A sort key sorts by its column, or again reverses. false for any other
// key.
bool sort_by_key(int key, ViewState &state) {
    const ColumnInfo *column = column_of_key(key);
    if (column == nullptr) {
        return false;
    }
    if (state.order.column == column->id) {
        state.order.reverse = !state.order.reverse;
    } else {
        state.order = SortOrder{column->id, false};
    }
    return true;
}

// Opens the view below the systems view: of a z/VM guest its details, of
// any other system its CPUs.
void open_selected(ViewState &state, const KeyContext &context) {
    if (context.zvm && state.selected == ".") {
        state.message = NO_HYPERVISOR_DETAILS;
        return;
    }
    state.view = context.zvm ? View::guest : View::cpus;
    state.first_row = 0;
}

// The keys that act the same in every view.
void command_key(int key, ViewState &state, const KeyContext &context) {
    switch (key) {
    case 'q':
        state.quit = true;
        break;
    case '?':
    case 'h':
        state.help = true;
        break;
    case 'p':
        state.paused = !state.paused;
        break;
    case 't':
        if (context.zvm) {
            state.message = NO_GUEST_TYPES;
        } else {
            cycle_type_filter(state, context);
        }
        break;
    case 'd':
        state.prompt = Prompt::delay;
        state.input.clear();
        break;
    case '/':
        state.prompt = Prompt::search;
        state.input.clear();
        state.view = View::systems;
        break;
    case ESCAPE:
    case KEY_LEFT:
        state.view = View::systems;
        state.first_row = 0;
        break;
    default:
        if ((is_enter(key) || key == KEY_RIGHT) && state.view == View::systems &&
            !context.paths.empty()) {
            open_selected(state, context);
        }
        break;
    }
}

// The keys of a replay; false for any other key.
bool replay_key(int key, ViewState &state) {
    switch (key) {
    case ',':
    case '.':
        // A step pauses the play, to look at the snapshot stepped to.
        state.replay_steps += key == ',' ? -1 : 1;
        state.paused = true;
        return true;
    case 'G':
        state.prompt = Prompt::jump;
        state.input.clear();
        return true;
    case '+':
        state.speed = std::min(state.speed * 2, MAX_SPEED);
        return true;
    case '-':
        state.speed = std::max(state.speed / 2, MIN_SPEED);
        return true;
    default:
        return false;
    }
}

} // namespace

void handle_key(int key, ViewState &state, const KeyContext &context) {
    if (state.prompt != Prompt::none) {
        prompt_key(key, state, context);
        return;
    }
    state.message.clear();
    if (state.help) {
        // Any key leaves the help; q quits as well.
        state.help = false;
        state.quit = key == 'q';
        return;
    }
    if (sort_by_key(key, state) || (state.replaying && replay_key(key, state))) {
        return;
    }
    if (state.view != View::systems
            ? scroll_rows(key, state, static_cast<long>(std::max<size_t>(context.page, 1)))
            : select_system(key, state, context)) {
        return;
    }
    command_key(key, state, context);
}

std::vector<std::string> help_lines(bool zvm, bool replaying) {
    std::vector<std::string> lines = {
        zvm ? "varnok-top keys (z/VM guests)" : "varnok-top keys",
        "",
        zvm ? "  Up, Down, PgUp, PgDn  select a guest (also k, j); scroll its details"
            : "  Up, Down, PgUp, PgDn  select a system (also k, j); scroll the CPU view",
    };
    if (zvm) {
        lines.emplace_back(
            "  Enter                 the details of the selected guest (Escape: back)");
    } else {
        lines.emplace_back("  Enter                 show the CPUs of the selected system");
        lines.emplace_back("  Escape                back to the systems");
    }
    lines.emplace_back(zvm ? "  /                     select a guest by name"
                           : "  /                     select a system by name");
    if (!zvm) {
        lines.emplace_back("  t                     count only CPUs of the next type, then all");
    }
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
    for (const ColumnInfo &info : all_columns()) {
        if (info.key != 0 && (zvm ? info.guests : info.systems || info.cpus)) {
            lines.push_back(std::string("  ") + info.key + "  " + info.heading + ": " + info.help);
        }
    }
    return lines;
}

} // namespace varnok::top
