// SPDX-License-Identifier: MIT
#include "spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "descriptor.h"

namespace varnok::exporter {

namespace {

// Bytes read back at a time.
inline constexpr size_t COPY_BYTES = size_t{64} << 10;

std::string temporary_directory() {
    const char *directory = std::getenv("TMPDIR");
    return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

[[noreturn]] void fail(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// An unnamed file in directory: O_TMPFILE, or where the filesystem has
// none, a file created and unlinked at once.
int open_unnamed(const std::string &directory) {
    const int file = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // EOPNOTSUPP comes from a filesystem without O_TMPFILE, EISDIR from a kernel that does not
    // know the flag and sees a directory opened for writing. Other errors go to the caller with
    // errno as open() left it.
    if (file >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
        return file;
    }
    const int unnamed_cause = errno;
    std::string name = directory + "/varnok-exporter.XXXXXX";
    tool::Descriptor named(mkostemp(name.data(), O_CLOEXEC));
    struct stat status {};
    if (!named.valid() && errno == ENOENT && stat(directory.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        // A directory that takes no new files (/proc) says ENOENT: it is
        // there, the filesystem does not make them.
        errno = unnamed_cause;
        return -1;
    }
    if (named.valid() && unlink(name.c_str()) != 0) {
        // Closing the file may change errno, from which the constructor's exception takes its
        // cause.
        const int cause = errno;
        named = tool::Descriptor();
        errno = cause;
        return -1;
    }
    return named.release();
}

} // namespace

// Members are initialized in the order of their declaration, so directory_ has to stay declared
// before file_, which is opened in it.
SpoolFile::SpoolFile() : directory_(temporary_directory()), file_(open_unnamed(directory_)) {
    if (!file_.valid()) {
        fail("cannot create a temporary file in " + directory_);
    }
}

void SpoolFile::append(std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = write(file_.get(), text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write a temporary file in " + directory_);
        }
        // write() may take only a part: of 100 bytes with 60 taken, the loop goes on with the last
        // 40.
        text.remove_prefix(static_cast<size_t>(count));
    }
}

bool SpoolFile::copy_to(FILE *out) const {
    std::vector<char> buffer(COPY_BYTES);
    off_t offset = 0;
    for (;;) {
        // pread() leaves the file's own position at the end, so append() can go on after a copy,
        // and each copy starts at the first byte. 150 KiB come as 64, 64 and 22 when reads are
        // full, then 0 ends the loop.
        const ssize_t count = pread(file_.get(), buffer.data(), buffer.size(), offset);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read a temporary file in " + directory_);
        }
        if (count == 0) {
            // out is not flushed here, so a write error may show only when the caller flushes or
            // closes it.
            return true;
        }
        const auto bytes = static_cast<size_t>(count);
        if (std::fwrite(buffer.data(), 1, bytes, out) != bytes) {
            return false;
        }
        offset += count;
    }
}

} // namespace varnok::exporter
