// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "handles.h"
#include "numbers.h"
#include "tree.h"

namespace varnok {

bool stamp_from_mtime = false;

namespace {

// Bytes read at a time while a number is scanned: the size of the buffer
// that the values were once read through, so that a file longer than this
// is read in the same pieces. A value of the hypervisor filesystem takes
// one read.
constexpr size_t NUMBER_CHUNK = 256;
static_assert(VALUE_READ_LIMIT % NUMBER_CHUNK == 0);
// Bytes read at a time for a first line; one read for the text fields.
constexpr size_t LINE_CHUNK = TEXT_READ_SIZE;

// A value file opened for reading. The descriptor is opened without
// blocking so that a FIFO or a device in place of a value file cannot stall
// the walk (for regular files the flag changes nothing), and without
// following a link: the filesystem has none, and one in a tree that someone
// else controls could point a reader run with more rights at a file that
// the tree's owner may not read.
//
// A read that returns fewer bytes than asked is taken for the end of the
// file: so it is for regular files and for the hypervisor filesystem, which
// hands out each value whole from the copy made at the open. That spares a
// second system call per value; only a file that fills the buffer is read
// again.
class ValueFile {
  public:
    ValueFile(int dir_fd, const char *name) noexcept
        : ValueFile(openat(dir_fd, name, VALUE_FLAGS)) {}

    // Takes over fd, the result of an open: where it is -1, errno tells why.
    explicit ValueFile(int fd) noexcept : fd_(fd) {
        if (!fd_.valid()) {
            open_error_ = errno;
        }
    }

    [[nodiscard]] bool opened() const noexcept { return fd_.valid(); }

    // Whether the open failed for want of descriptors or memory, or was
    // interrupted: that says nothing about the file.
    [[nodiscard]] bool short_of_resources() const noexcept {
        return is_resource_shortage(open_error_);
    }

    // Whether the open itself was refused for a reason that concerns the
    // file.
    [[nodiscard]] bool refused() const noexcept {
        return open_error_ != 0 && !short_of_resources();
    }

    // What a reader returns for a file that could not be opened.
    [[nodiscard]] int open_failure() const noexcept {
        return short_of_resources() ? READ_SHORT_OF_RESOURCES : -1;
    }

    // Scans the number at the start of the file. An error from a read ends
    // the text where it is, as it ended a scan from a stream. A number that
    // has not ended within VALUE_READ_LIMIT bytes is none.
    [[nodiscard]] bool scan_number(DecimalScan &scan) const noexcept {
        char buffer[NUMBER_CHUNK];
        for (size_t total = 0;; total += sizeof buffer) {
            if (total == VALUE_READ_LIMIT) {
                return false;
            }
            const ssize_t count = read(fd_.get(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            const auto size = static_cast<size_t>(count);
            if (!scan.feed(buffer, size) || size < sizeof buffer) {
                break;
            }
        }
        return scan.found();
    }

    // Copies the first line into text as fgets does: at most size - 1
    // bytes, up to and including the first newline, then a terminator, and
    // nothing beyond it. False when nothing was read, or when a read failed
    // for another reason than that it would block; text may then hold a part
    // of the line.
    [[nodiscard]] bool copy_first_line(char *text, int size) const noexcept {
        if (size <= 0) {
            return false;
        }
        const auto limit = static_cast<size_t>(size) - 1;
        size_t copied = 0;
        char buffer[LINE_CHUNK];
        while (copied < limit) {
            const size_t wanted = limit - copied < sizeof buffer ? limit - copied : sizeof buffer;
            const ssize_t count = read(fd_.get(), buffer, wanted);
            if (count < 0) {
                if (errno != EAGAIN || copied == 0) {
                    return false;
                }
                break;
            }
            const auto size_read = static_cast<size_t>(count);
            const auto *newline = static_cast<const char *>(memchr(buffer, '\n', size_read));
            const size_t taken =
                newline == nullptr ? size_read : static_cast<size_t>(newline - buffer) + 1;
            memcpy(text + copied, buffer, taken);
            copied += taken;
            if (newline != nullptr || size_read < wanted) {
                break;
            }
        }
        if (copied == 0 && limit > 0) {
            return false;
        }
        text[copied] = '\0';
        return true;
    }

  private:
    Descriptor fd_;
    int open_error_ = 0;
};

} // namespace

int open_without_links(const char *path, int flags) {
    open_how how{};
    how.flags = static_cast<unsigned int>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

int read_counter_at(int dir_fd, const char *name, uint64_t *value) {
    const ValueFile file(dir_fd, name);
    DecimalScan scan;
    if (!file.opened()) {
        return file.open_failure();
    }
    if (!file.scan_number(scan)) {
        return -1;
    }
    *value = scan.as_unsigned();
    return 0;
}

int read_counter(const char *path, uint64_t *value) {
    return read_counter_at(AT_FDCWD, path, value);
}

int read_stamp(const char *path, long *stamp) {
    if (!stamp_from_mtime) {
        const ValueFile file(AT_FDCWD, path);
        if (file.opened()) {
            DecimalScan scan;
            if (!file.scan_number(scan)) {
                return -1;
            }
            *stamp = scan.as_signed();
            return 0;
        }
        // Only a refusal turns the switch: a passing shortage must not make
        // a readable update file be read by its modification time for the
        // rest of the process.
        if (!file.refused()) {
            return -1;
        }
        stamp_from_mtime = true;
    }
    struct stat status {};
    if (stat(path, &status) != 0) {
        return -1;
    }
    *stamp = status.st_mtim.tv_sec;
    return 0;
}

int read_first_line_at(int dir_fd, const char *name, char *text, int size) {
    return read_first_line_of(openat(dir_fd, name, VALUE_FLAGS), text, size);
}

int read_first_line_of(int fd, char *text, int size) {
    const ValueFile file(fd);
    if (!file.opened()) {
        return file.open_failure();
    }
    if (!file.copy_first_line(text, size)) {
        return -1;
    }
    char *newline = strchr(text, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    return 0;
}

int read_first_line(const char *path, char *text, int size) {
    return read_first_line_at(AT_FDCWD, path, text, size);
}

} // namespace varnok
