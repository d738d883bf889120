// SPDX-License-Identifier: MIT
// The end of a file that a crash left damaged, cut back before more lines
// are appended to it.
#ifndef VARNOK_TOOL_DAMAGED_END_H
#define VARNOK_TOOL_DAMAGED_END_H

#include <string>

#include "compressed_file.h"

namespace varnok::tool {

// Cuts the file open at fd (for reading and appending) back to its last
// whole line, of a compressed file to the end of its last whole member or
// frame: where a crash left the rest of a line, so that what is appended
// starts whole. *said tells what was cut, or that a damaged end holding
// whole lines (of a member or frame of many lines cut off) was kept for
// the readers, who pass over the damage; empty where the end is whole. A
// file that is not a regular one, or that may only be written, is left as
// it is. False with *error set when the file cannot be read or cut.
bool cut_damaged_end(int fd, Compression compression, std::string *said, std::string *error);

} // namespace varnok::tool

#endif
