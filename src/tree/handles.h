// SPDX-License-Identifier: MIT
// An owning handle for file descriptors.
#ifndef VARNOK_TREE_HANDLES_H
#define VARNOK_TREE_HANDLES_H

#include <unistd.h>

namespace varnok {

// A file descriptor that is closed when the guard goes away.
class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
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
