// SPDX-License-Identifier: MIT
// What the tests of recordings share: a scratch directory, trees and guests
// with every edge a recording must keep, and recordings written of them.
#ifndef VARNOK_TEST_RECORDING_SUPPORT_H
#define VARNOK_TEST_RECORDING_SUPPORT_H

#include <string>
#include <vector>

#include "recording_lines.h"
#include "support/built_records.h"
#include "support/fixture_tree.h"

namespace recording_test {

using namespace varnok::tool;

// A fresh directory below /tmp, removed with what it holds at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    [[nodiscard]] std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A tree with what a recording must keep: counters at both ends of their
// range and unreadable, CPUs in the order listed, levels whose cpus or
// systems could not be read, a system nested in a system, and names with
// bytes that are not UTF-8 and with a backslash.
records::BuiltTree edge_tree(long stamp);
records::BuiltGuests edge_guests(long stamp);
// Differences between two views, one line each.
std::vector<std::string> differences(const View &a, const View &b);

// A file's bytes, read or written whole.
using fixture::read_file;
using fixture::write_file;

// Writes a recording of count edge trees (stamps from 1000), each followed
// by guests of the same stamp with with_guests, and a failure.
void write_recording(const std::string &path, int count, bool with_guests);
// Writes a header and snapshots edge trees (stamps from first_stamp): the
// size of the file after each line (the header first), where a cut leaves
// whole lines only.
std::vector<size_t> write_line_by_line(const std::string &path, int snapshots,
                                       long first_stamp = 1000);

} // namespace recording_test

#endif
