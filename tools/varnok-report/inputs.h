// SPDX-License-Identifier: MIT
// The files that the report reads: those named, the files of a directory
// named in the order of their names (daily files named by their date come
// in time order), or with none named, the history directory's day files.
#ifndef VARNOK_REPORT_INPUTS_H
#define VARNOK_REPORT_INPUTS_H

#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace varnok::report {

// The name of the day file of the local day of stamp: "YYYY-MM-DD.jsonl.zst".
std::string day_file_name(long stamp);

struct InputFiles {
    std::vector<std::string> files;
    std::vector<std::string> notes; // what could not be listed
    bool lost = false;
};

// The files to read. With no input named, the history directory's files of
// today (its day file and the parts set aside before it), or with --from or
// --to its files of the days they cover. A day
// file of a day wholly outside --from and --to is not read.
InputFiles input_files(const Options &options, long now);

} // namespace varnok::report

#endif
