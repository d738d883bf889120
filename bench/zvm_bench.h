// SPDX-License-Identifier: MIT
// The z/VM guest snapshot's benchmark: generated z/VM trees, and the floor
// reader of the same files.
#ifndef VARNOK_BENCH_ZVM_BENCH_H
#define VARNOK_BENCH_ZVM_BENCH_H

#include <string>

#include "zvm_snapshot.h"

namespace zvm_bench {

// The update stamp of every generated tree; time() answers it too.
inline constexpr long STAMP = 1700000000;

// Builds a z/VM tree of that many guests, every file of the layout in the
// kernel's value format, below a new directory in parent; returns its root.
// Removed with bench::remove_tree.
std::string generate_tree(const std::string &parent, int guests);

// The same record as get_zvm_info, read with the least work the filesystem
// interface allows for the same files: the update stamp before and after,
// the type, the root's count, the guests' listing and each guest's eighteen
// files, opened relative to the guest's directory. Freed with
// release_zvm_info; null where the tree cannot be read.
zvm_record *floor_snapshot(const char *root);

} // namespace zvm_bench

#endif
