// SPDX-License-Identifier: MIT
// What the screen shows and how keys change it.
#ifndef VARNOK_TOP_KEYS_H
#define VARNOK_TOP_KEYS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace varnok::top {

// The systems (or a tree's guests), the CPUs of one system, or the details
// of one guest.
enum class View { systems, cpus, guest };
enum class Prompt { none, search, delay, jump };

struct ViewState {
    View view = View::systems;
    bool help = false;
    std::string selected = "."; // the path of the selected system
    size_t first_row = 0;       // the first row shown, when they do not fit
    SortOrder order;
    std::optional<std::string> type_filter;
    bool paused = false;
    double interval = 0;
    Prompt prompt = Prompt::none;
    std::string input;   // what was typed at the prompt
    std::string message; // shown at the bottom until the next key
    bool quit = false;
    bool interval_changed = false;
    // Replaying a recording: the steps asked for (, and .), the time to go
    // to (G), and the speed (+ and -); see replay_controls.h.
    bool replaying = false;
    long replay_steps = 0;
    std::optional<std::string> replay_jump;
    double speed = 1.0;
    std::string replay_status; // where the replay is, for the status line
};

// What the keys act on: the systems in the order shown, with their names
// and places, the place of the rows below the top's, the CPU types of the
// tree and how many rows a page has.
struct KeyContext {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<tool::Place> places;
    tool::Place members = tool::Place::system; // member_place()
    // Nothing where the tree's CPUs have no type (a guest's virtual ones).
    std::optional<std::vector<std::string>> types;
    size_t page = 1;
};

// What the keys act on in a model; before the first snapshot (nullptr),
// in empty_model().
KeyContext key_context(const Model *model, size_t page);

void handle_key(int key, ViewState &state, const KeyContext &context);

// The view that Enter opens on a row at the place: the CPUs of a level, the
// details of a guest, or nothing (the top of a tree of guests, whose CPUs
// the tree does not list).
std::optional<View> details_view(tool::Place place);

// What the keys, the help and the bottom line say of a view below the
// systems view, and what they say in a tree whose rows open it.
struct DetailsWords {
    const char *help_title;               // the help's first line
    const char *scrolled;                 // what the movement keys scroll in it
    std::vector<const char *> enter_help; // the help's lines of Enter (and Escape)
    const char *enter_hint;               // after "Enter" on the systems view's bottom line
    bool search_hint;                     // its own bottom line offers "/ search"
    const char *no_details;               // Enter on a row that opens no view
    // t and -t where the tree's CPUs have no type; nullptr where they have.
    const char *no_types;
    const char *no_types_option;
};
// The words of View::cpus (cpu_view.h) or View::guest (guest_view.h).
const DetailsWords &details_words(View view);
// The words of the view that the rows below the top open.
const DetailsWords &tree_words(tool::Place members);

// Opens the view that Enter opens on the selected row, at place, or says
// why there is none.
void open_details(ViewState &state, tool::Place place, tool::Place members);

} // namespace varnok::top

#endif
