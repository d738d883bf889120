// SPDX-License-Identifier: MIT
// A file descriptor owned by the tool that opened it.
#ifndef VARNOK_TOOL_DESCRIPTOR_H
#define VARNOK_TOOL_DESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace varnok::tool {

// Closes its descriptor at the end unless released; -1 holds none.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            (void)close(descriptor_);
        }
    }
    Descriptor(Descriptor &&other) noexcept : descriptor_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        Descriptor old(std::exchange(descriptor_, other.release()));
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return descriptor_; }
    [[nodiscard]] bool valid() const { return descriptor_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(descriptor_, -1); }
    // Closes now, with the result of close().
    int close_now() { return close(release()); }

  private:
    int descriptor_;
};

} // namespace varnok::tool

#endif
