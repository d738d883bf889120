// SPDX-License-Identifier: MIT
// A file written whole or not at all: into a temporary file beside it,
// synced, then renamed over the name, so that a crash leaves the old file
// or the new one.
#ifndef VARNOK_REPORT_OUTPUT_FILE_H
#define VARNOK_REPORT_OUTPUT_FILE_H

#include <string>

namespace varnok::report {

// False, with *error set, when it cannot be written.
bool write_output_file(const std::string &path, const std::string &content, std::string *error);

} // namespace varnok::report

#endif
