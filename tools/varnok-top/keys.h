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

// The systems (or a z/VM tree's guests), the CPUs of one system, or the
// details of one guest.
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

// What the keys act on: the systems in the order shown, with their names,
// the CPU types of the tree and how many rows a page has.
struct KeyContext {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<std::string> types;
    size_t page = 1;
    bool zvm = false; // a z/VM tree: guests without CPU directories or types
};

void handle_key(int key, ViewState &state, const KeyContext &context);

// The lines of the help screen: the keys of an LPAR tree's views, or of a
// z/VM tree's guests (zvm); of a replay or of live snapshots.
std::vector<std::string> help_lines(bool zvm, bool replaying);

// What Enter on a z/VM hypervisor's row says, where it opens no details.
inline constexpr const char *NO_HYPERVISOR_DETAILS =
    "the z/VM hypervisor has no details beyond its CPU count: select a guest";
// What t says on a z/VM tree.
inline constexpr const char *NO_GUEST_TYPES = "a z/VM guest's virtual CPUs have no type";

} // namespace varnok::top

#endif
