// SPDX-License-Identifier: MIT
// A C library stream owned by the program that opened it.
#ifndef VARNOK_TOOL_STDIO_FILE_H
#define VARNOK_TOOL_STDIO_FILE_H

#include <cstdio>
#include <memory>

namespace varnok::tool {

// Closes the stream at the end, ignoring the result: a stream whose close
// matters (one that was written) is closed with std::fclose(file.release()).
struct FileClose {
    void operator()(FILE *file) const { (void)std::fclose(file); }
};
using StdioFile = std::unique_ptr<FILE, FileClose>;

} // namespace varnok::tool

#endif
