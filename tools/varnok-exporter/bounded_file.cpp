// SPDX-License-Identifier: MIT
#include "bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor.h"
#include "web_config.h"

namespace varnok::exporter {

using tool::Descriptor;

// Opens the path once and takes both the status and the bytes from that one descriptor, so they
// belong to the same file even if the path is replaced meanwhile. Type and reported size are
// checked before the buffer is allocated, and the bytes read are counted against the same bound
// afterwards. Each check that fails throws a ConfigError, and the descriptor is closed on the way
// out.
FileText read_bounded_file(const std::string &path, const std::string &what) {
    const auto fail = [&](const std::string &problem) -> ConfigError {
        return ConfigError(what + " " + path + ": " + problem);
    };
    // Non-blocking: a FIFO opens at once, and is refused below.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        throw fail(std::strerror(errno));
    }
    FileText result;
    if (fstat(file.get(), &result.status) != 0) {
        throw fail(std::strerror(errno));
    }
    if (!S_ISREG(result.status.st_mode)) {
        throw fail("not a regular file");
    }
    if (static_cast<unsigned long long>(result.status.st_size) > MAX_CONFIG_FILE_BYTES) {
        throw fail("larger than " + std::to_string(MAX_CONFIG_FILE_BYTES >> 20) + " MiB");
    }
    // The size may change while it is read: never more than the bound.
    result.text.resize(MAX_CONFIG_FILE_BYTES + 1);
    size_t filled = 0;
    while (filled < result.text.size()) {
        const ssize_t count =
            read(file.get(), result.text.data() + filled, result.text.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw fail(std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<size_t>(count);
    }
    // The buffer has one byte more than the bound to tell full from too large: 4194304 bytes pass,
    // a 4194305th ends the loop and is refused here.
    if (filled > MAX_CONFIG_FILE_BYTES) {
        throw fail("larger than " + std::to_string(MAX_CONFIG_FILE_BYTES >> 20) + " MiB");
    }
    result.text.resize(filled);
    result.text.shrink_to_fit();
    return result;
}

} // namespace varnok::exporter
