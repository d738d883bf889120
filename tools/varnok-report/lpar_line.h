// SPDX-License-Identifier: MIT
// A recording's snapshot line of an LPAR hypervisor read straight into the
// counters that the report reads (snapshot_view.h), with simdjson's
// on-demand parser and without building a tree: most of a long recording's
// time went into the tree of each line. Nothing for a line it does not take
// in whole as the recorder writes it (a header, a failure, a z/VM snapshot,
// a level whose CPUs could not be listed, members in another order, a value
// out of the format's range, a name of escapes it cannot undo): the shared
// reader (recording_lines.h) reads those, with its checks and messages.
#ifndef VARNOK_REPORT_LPAR_LINE_H
#define VARNOK_REPORT_LPAR_LINE_H

#include <string>

#include <simdjson.h>

#include "snapshot_view.h"

namespace varnok::report {

class LparLineParser {
  public:
    // line: the line without its line end; its capacity may grow by the
    // parser's padding. reading: filled in, its vectors and strings reused
    // (a reading the interval reader handed back); left in part where the
    // line is not taken.
    bool parse(std::string &line, LparReading &reading);

  private:
    simdjson::ondemand::parser parser_;
};

} // namespace varnok::report

#endif
