// SPDX-License-Identifier: MIT
// Owning handles for the C library's directories and for descriptors.
#ifndef VARNOK_TREE_HANDLES_H
#define VARNOK_TREE_HANDLES_H

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace varnok {

struct DirCloser {
    void operator()(DIR *dir) const noexcept { (void)closedir(dir); }
};

using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A file descriptor that is closed when the guard goes away.
class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~Descriptor() { reset(-1); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) noexcept {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

} // namespace varnok

#endif
