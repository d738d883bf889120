// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "handles.h"
#include "tree.h"

namespace varnok {

bool stamp_from_mtime = false;

namespace {

// A value file opened for one buffered read. The descriptor is opened
// without blocking so that a FIFO or a device in place of a value file
// cannot stall the walk; for regular files the flag changes nothing. The
// stream reads through a small buffer of its own, which spares the C library
// a status call and a heap buffer per file.
class ValueFile {
  public:
    explicit ValueFile(const char *path) noexcept {
        Descriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid()) {
            open_error_ = errno;
            return;
        }
        file_.reset(fdopen(fd.get(), "r"));
        if (file_) {
            (void)fd.release();
            (void)setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
        }
    }

    [[nodiscard]] FILE *get() const noexcept { return file_.get(); }

    // Whether the open itself was refused for a reason that concerns the
    // file. A process short of descriptors or memory, or an interrupted
    // open, says nothing about the file; nor does a stream that could not
    // be set up over a descriptor that did open.
    [[nodiscard]] bool refused() const noexcept {
        return open_error_ != 0 && open_error_ != EMFILE && open_error_ != ENFILE &&
               open_error_ != ENOMEM && open_error_ != EINTR;
    }

  private:
    int open_error_ = 0;
    // Declared before the stream so that it outlives the stream's close.
    char buffer_[256] = {};
    FileHandle file_;
};

} // namespace

int read_counter(const char *path, uint64_t *value) {
    const ValueFile file(path);
    if (file.get() == nullptr) {
        return -1;
    }
    unsigned long long number = 0;
    if (fscanf(file.get(), "%llu", &number) != 1) {
        return -1;
    }
    *value = number;
    return 0;
}

int read_stamp(const char *path, long *stamp) {
    if (!stamp_from_mtime) {
        const ValueFile file(path);
        if (file.get() != nullptr) {
            long number = 0;
            if (fscanf(file.get(), "%ld", &number) != 1) {
                return -1;
            }
            *stamp = number;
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

int read_first_line(const char *path, char *text, int size) {
    const ValueFile file(path);
    if (file.get() == nullptr) {
        return -1;
    }
    if (fgets(text, size, file.get()) == nullptr) {
        return -1;
    }
    char *newline = strchr(text, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    return 0;
}

} // namespace varnok
