// SPDX-License-Identifier: MIT
#include "keys.h"

#include <curses.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "columns.h"
#include "cpu_view.h"
#include "guest_view.h"
#include "options.h"

namespace varnok::top {

namespace {

// Turns keys into changes of ViewState. handle_key gives a key to the open prompt, then to the
// open help, then to the sort, replay, movement and command handlers in turn, and stops at the
// first that claims it. Quitting, a new interval, replay steps and jumps are only recorded in the
// state, for the main loop to carry out afterwards. KeyContext describes the rows being shown; its
// paths, names and places are parallel, so an index into one serves for the others.
inline constexpr int ESCAPE = 27;
// Depending on the terminal, the backspace key arrives as 127, as 8 or as KEY_BACKSPACE;
// prompt_key accepts all three.
inline constexpr int DELETE = 127;
inline constexpr int BACKSPACE = 8;

bool is_enter(int key) {
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The selection is kept as a path, so it stays on the same system when the sort order changes. A
// path no longer among the rows counts as row 0, so Down then goes to row 1.
size_t selected_index(const ViewState &state, const KeyContext &context) {
    const auto found = std::find(context.paths.begin(), context.paths.end(), state.selected);
    return found == context.paths.end() ? 0 : static_cast<size_t>(found - context.paths.begin());
}

// Takes any signed index and clamps it, so callers need not check the ends: with 5 rows, -1
// selects row 0 and 5 selects row 4. With no rows it must return first, since std::clamp needs its
// upper bound not below its lower one.
void select_index(ViewState &state, const KeyContext &context, long index) {
    if (context.paths.empty()) {
        return;
    }
    const long last = static_cast<long>(context.paths.size()) - 1;
    state.selected = context.paths[static_cast<size_t>(std::clamp(index, 0L, last))];
}

// Selects the first system whose name holds the text, in any case.
void search(ViewState &state, const KeyContext &context) {
    // Empty input is found in every name, so deleting the whole search text selects the first row.
    const std::string wanted = lower(state.input);
    for (size_t i = 0; i < context.names.size(); ++i) {
        if (lower(context.names[i]).find(wanted) != std::string::npos) {
            state.selected = context.paths[i];
            state.message.clear();
            return;
        }
    }
    state.message = std::string("no ") + tool::place_words(context.members).one + " matches '" +
                    state.input + "'";
}

// Search runs at each edit of the input, so Enter only closes its prompt, and Escape keeps the row
// already found. Delay and jump take effect at Enter alone.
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
                // Makes read_keys reckon the next snapshot anew from the last one; otherwise the
                // old waiting time would run out first.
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
        // Only printable ASCII gets here, so curses key codes are never cut down to a char.
        state.input += static_cast<char>(key);
    } else {
        return;
    }
    if (state.prompt == Prompt::search) {
        search(state, context);
    }
}

// Steps from no filter through the types in order and back to none: with A and B, none, A, B,
// none. A filter that is not in the list also goes back to none.
void cycle_type_filter(ViewState &state, const std::vector<std::string> &types) {
    if (!state.type_filter) {
        if (!types.empty()) {
            state.type_filter = types.front();
        }
        return;
    }
    const auto found = std::find(types.begin(), types.end(), *state.type_filter);
    if (found == types.end() || found + 1 == types.end()) {
        state.type_filter.reset();
    } else {
        state.type_filter = *(found + 1);
    }
}

// In the CPU and details views the movement keys scroll their rows (the
// screen keeps first_row within them). false for any other key.
bool scroll_rows(int key, ViewState &state, long page) {
    // Signed, so that Up from row 0 gives -1, which is raised to 0 below, instead of wrapping
    // round to a huge size_t.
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
        // Past the last row on purpose. Several keys may be handled before the next draw, and half
        // of the maximum leaves room for a page to be added without overflow.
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
    // At least 1, so that the page keys still move when no rows fit.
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
        // One past the last row; select_index clamps it.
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
    // Another column starts in its own default direction, whatever the previous one was set to.
    if (state.order.column == column->id) {
        state.order.reverse = !state.order.reverse;
    } else {
        state.order = SortOrder{column->id, false};
    }
    return true;
}

// Opens the view below the systems view of the selected row; one that the
// rows do not show opens what theirs do.
void open_selected(ViewState &state, const KeyContext &context) {
    const auto found = std::find(context.paths.begin(), context.paths.end(), state.selected);
    open_details(state,
                 found == context.paths.end()
                     ? context.members
                     : context.places.at(static_cast<size_t>(found - context.paths.begin())),
                 context.members);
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
        // An absent list means CPUs without types; an empty list is still present and leaves the
        // filter unset. no_types may be nullptr where CPUs have types, so it is read only in the
        // other branch.
        if (context.types) {
            cycle_type_filter(state, *context.types);
        } else {
            state.message = tree_words(context.members).no_types;
        }
        break;
    case 'd':
        state.prompt = Prompt::delay;
        state.input.clear();
        break;
    case '/':
        state.prompt = Prompt::search;
        state.input.clear();
        // Search selects among the rows of the systems view, so that view must be showing.
        state.view = View::systems;
        break;
    case ESCAPE:
    case KEY_LEFT:
        state.view = View::systems;
        // first_row is shared by the views, so the scroll position of the one being left must not
        // carry over.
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
        // Doubling and halving undo each other, 1 to 2 and back to 1, except where a limit cut the
        // step short.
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
    // The prompt comes first so that letters such as q are typed into it and do not act as
    // commands.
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
    // Sort keys are tried before all other keys outside a prompt or the help, so a column given
    // the letter of a command would hide that command. The replay keys count only while replaying.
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

KeyContext key_context(const Model *model, size_t page) {
    const Model &shown = model != nullptr ? *model : empty_model();
    KeyContext context;
    context.page = page;
    context.members = member_place(shown);
    for (const SystemRow *row :
         model != nullptr ? flatten(*model) : std::vector<const SystemRow *>{}) {
        // The three lists must grow together, in the order of flatten, because lookups use one
        // index for all.
        context.paths.push_back(row->path);
        context.names.push_back(row->name);
        context.places.push_back(row->place);
    }
    if (has_cpu_types(shown)) {
        context.types.emplace();
        for (const auto &entry : shown.types) {
            context.types->push_back(entry.first);
        }
    }
    return context;
}

// Places with CPUs below them are tested first, so the guest view opens only for a guest without
// CPU rows in the tree.
std::optional<View> details_view(tool::Place place) {
    if ((tool::places_below(place) & tool::place_bit(tool::Place::cpu)) != 0) {
        return View::cpus;
    }
    if (place == tool::Place::guest) {
        return View::guest;
    }
    return std::nullopt;
}

const DetailsWords &details_words(View view) {
    return view == View::guest ? guest_view_words() : cpu_view_words();
}

// Where the rows open no view, the words of the CPU view stand in, so callers always get a valid
// reference.
const DetailsWords &tree_words(tool::Place members) {
    return details_words(details_view(members).value_or(View::cpus));
}

// place decides the view; members only chooses the wording when there is none, and then the
// current view and its scroll position stay as they are.
void open_details(ViewState &state, tool::Place place, tool::Place members) {
    const std::optional<View> view = details_view(place);
    if (!view) {
        state.message = tree_words(members).no_details;
        return;
    }
    state.view = *view;
    state.first_row = 0;
}

} // namespace varnok::top
