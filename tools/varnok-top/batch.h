// SPDX-License-Identifier: MIT
// Batch mode: the views as plain text, one block per snapshot, or one JSON
// line per snapshot, for logs and pipes.
#ifndef VARNOK_TOP_BATCH_H
#define VARNOK_TOP_BATCH_H

#include <cstdio>
#include <string>

#include "model.h"
#include "options.h"

namespace varnok::top {

// The text block of a snapshot: the title, the systems view or, with
// --system, the CPU view of that system. Nothing when there is no such
// system.
std::optional<std::string> text_block(const Model &model, const Options &options);

// One line of JSON (with its newline) that holds the whole model.
std::string json_line(const Model &model);

// The system that --system names: a path below ROOT, or the first system
// of that name.
const SystemRow *named_system(const Model &model, const std::string &name);

} // namespace varnok::top

#endif
