// SPDX-License-Identifier: MIT
// The files of a hypervisor filesystem that show a recorded snapshot: read
// through the libraries, they give back the recorded view.
#ifndef HYPFS_EMU_RECORDED_ENTRIES_H
#define HYPFS_EMU_RECORDED_ENTRIES_H

#include <string>
#include <vector>

#include "hypfs_emu.h"
#include "view.h"

namespace hypfs_emu {

// The entries, parents first, in the order that makes the emulator list
// every directory as recorded. Of a tree of levels: each level's cpus and
// systems directories where they could be listed, each CPU's type and the
// counters that could be read, and hyp/type with the hypervisor type (none
// for "unknown"). Of a tree of guests: hyp/type, cpus/count and each
// guest's value files, those unreadable left out. False, with *error set,
// when a name cannot be a file name (empty, ".", "..", with a slash,
// longer than 255 bytes) or comes twice in one directory.
bool recorded_entries(const varnok::tool::View &view, std::vector<Entry> *entries,
                      std::string *error);

} // namespace hypfs_emu

#endif
