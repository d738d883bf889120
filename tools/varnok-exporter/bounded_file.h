// SPDX-License-Identifier: MIT
// Files of the web configuration, read whole: regular files of a bounded
// size, opened without waiting on a FIFO or a device.
#ifndef VARNOK_EXPORTER_BOUNDED_FILE_H
#define VARNOK_EXPORTER_BOUNDED_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace varnok::exporter {

// The most that a configuration, certificate or key file may hold.
inline constexpr size_t MAX_CONFIG_FILE_BYTES = size_t{4} << 20;

struct FileText {
    std::string text;
    struct stat status {};
};

// The file's bytes and its status. Throws ConfigError naming what and
// path and the problem, never a byte of the file.
FileText read_bounded_file(const std::string &path, const std::string &what);

} // namespace varnok::exporter

#endif
