// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "descriptor.h"

namespace varnok::report {

// Writes the content to a uniquely named temporary file in the target's own directory, which keeps
// the final rename within one file system. mkostemp fills in the X's in place, hence the writable,
// null-terminated buffer. Each failure after that removes the temporary file.
bool write_output_file(const std::string &path, const std::string &content, std::string *error) {
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const tool::Descriptor file(mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) {
        *error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    temporary = name.data();
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t result =
            write(file.get(), content.data() + written, content.size() - written);
        // An interrupted write is tried again; a short one goes on from the bytes already written.
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            *error = std::string("cannot write: ") + std::strerror(result < 0 ? errno : ENOSPC);
            (void)unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(result);
    }
    // mkostemp creates the file for its owner alone, so the mode is widened before the rename
    // makes it visible.
    if (fchmod(file.get(), 0644) != 0 || fsync(file.get()) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        *error = std::string("cannot write: ") + std::strerror(errno);
        (void)unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace varnok::report
