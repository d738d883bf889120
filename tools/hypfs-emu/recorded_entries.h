// SPDX-License-Identifier: MIT
// The files of a hypervisor filesystem that show a recorded snapshot: read
// through the library, they give back the recorded records.
#ifndef HYPFS_EMU_RECORDED_ENTRIES_H
#define HYPFS_EMU_RECORDED_ENTRIES_H

#include <string>
#include <vector>

#include "hypervisor_snapshot.h"
#include "hypfs_emu.h"
#include "zvm_snapshot.h"

namespace hypfs_emu {

// The entries, parents first, in the order that makes the emulator list
// every directory as recorded: hyp/type with the hypervisor type (none for
// "unknown"), each level's cpus and systems directories where they could
// be listed, each CPU's type and the counters that could be read. False,
// with *error set, when a name cannot be a file name (empty, ".", "..",
// with a slash, longer than 255 bytes) or comes twice in one directory.
bool recorded_entries(const system_record &root, std::vector<Entry> *entries, std::string *error);

// The same for the z/VM layout, from the guests recorded with the tree:
// hyp/type, cpus/count and each guest's value files, those marked
// unreadable left out.
bool recorded_zvm_entries(const zvm_record &guests, std::vector<Entry> *entries,
                          std::string *error);

} // namespace hypfs_emu

#endif
