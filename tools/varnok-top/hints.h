// SPDX-License-Identifier: MIT
// What the screen says of the keys: the help screen, the status line and
// the line of key hints at the bottom, each from what the tree shown offers
// (the view its rows open, CPU types) and what the view shows.
#ifndef VARNOK_TOP_HINTS_H
#define VARNOK_TOP_HINTS_H

#include <string>
#include <vector>

#include "keys.h"
#include "model.h"

namespace varnok::top {

// The lines of the help screen: the keys of the tree's views, of a replay
// or of live snapshots, and the sort keys of its columns.
std::vector<std::string> help_lines(const Model &model, bool replaying);

// The line below the title: the sort order, the type filter where the
// tree's CPUs have types, the delay or where a replay stands, a pause.
std::string status_line(const ViewState &state, const Model &model);

// The bottom line: a prompt, a message, or the keys of the view.
std::string bottom_line(const ViewState &state, const Model &model);

} // namespace varnok::top

#endif
