// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "tree/handles.h"
#include "tree/tree.h"
#include "zvm.h"

namespace varnok {

namespace {

// Bytes read at a time: a value of the filesystem takes one read.
constexpr size_t VALUE_CHUNK = 256;
static_assert(VALUE_READ_LIMIT % VALUE_CHUNK == 0);

// The text of a value as it arrives: decimal digits, then at most one
// newline, then the end. Any other byte, a second newline or a newline
// before the first digit makes the text malformed, whatever follows.
class PlainDecimal {
  public:
    // Takes the next piece; false once the text is malformed.
    bool feed(const char *text, size_t size) noexcept {
        for (size_t i = 0; i < size && !malformed_; ++i) {
            take(text[i]);
        }
        return !malformed_;
    }

    // Whether the text was digits and an optional newline, within 64 bits.
    [[nodiscard]] bool valid() const noexcept { return !malformed_ && digits_ > 0 && !overflow_; }
    [[nodiscard]] uint64_t value() const noexcept { return value_; }

  private:
    void take(char byte) noexcept {
        const bool is_digit = byte >= '0' && byte <= '9';
        const bool ends = byte == '\n' && digits_ > 0;
        if (ended_ || (!is_digit && !ends)) {
            malformed_ = true;
        } else if (ends) {
            ended_ = true;
        } else {
            const auto digit = static_cast<uint64_t>(byte - '0');
            overflow_ = overflow_ || value_ > (UINT64_MAX - digit) / 10;
            value_ = value_ * 10 + digit;
            ++digits_;
        }
    }

    uint64_t value_ = 0;
    size_t digits_ = 0;
    bool ended_ = false; // the newline was read
    bool overflow_ = false;
    bool malformed_ = false;
};

} // namespace

int read_plain_value_at(int dir_fd, const char *name, uint64_t *value) {
    errno = 0;
    const Descriptor file(openat(dir_fd, name, VALUE_FLAGS));
    if (!file.valid()) {
        return is_resource_shortage(errno) ? READ_SHORT_OF_RESOURCES : -1;
    }
    PlainDecimal text;
    char buffer[VALUE_CHUNK];
    // A short read is the end of the file, as for the library's other
    // value files; a text that has not ended within the limit is none.
    for (size_t total = 0;; total += sizeof buffer) {
        if (total == VALUE_READ_LIMIT) {
            return -1;
        }
        const ssize_t count = read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            return -1;
        }
        const auto size = static_cast<size_t>(count);
        if (!text.feed(buffer, size)) {
            return -1;
        }
        if (size < sizeof buffer) {
            break;
        }
    }
    if (!text.valid()) {
        return -1;
    }
    *value = text.value();
    return 0;
}

} // namespace varnok
