// SPDX-License-Identifier: MIT
// The likely cause of a snapshot that could not be taken.
#ifndef VARNOK_TOOL_DIAGNOSE_H
#define VARNOK_TOOL_DIAGNOSE_H

#include <string>

namespace varnok::tool {

// One line for stderr, after the program name, that names the likely cause
// of a failed snapshot of root: the filesystem is not mounted there, the
// caller may not write its update file, or the data could not be refreshed
// or changed while being read. The library reports no cause, so this looks
// at root itself after the failure.
std::string diagnose_failure(const std::string &root);

} // namespace varnok::tool

#endif
