// SPDX-License-Identifier: MIT
// What the value fuzz targets share: the input as a regular file for the
// readers, and the bound of a number's read.
#ifndef VARNOK_FUZZ_INPUT_FILE_H
#define VARNOK_FUZZ_INPUT_FILE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tree/tree.h"

namespace fuzz {

// One input, written to the file "value" of a directory made for the
// process. A regular file and not a memory file's /proc/self/fd path: that
// path is a link, and the readers follow none.
class InputFile {
  public:
    explicit InputFile(std::string_view input) {
        const int fd = open(place().path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            abort();
        }
        for (size_t written = 0; written < input.size();) {
            const ssize_t n = write(fd, input.data() + written, input.size() - written);
            if (n <= 0) {
                abort();
            }
            written += static_cast<size_t>(n);
        }
        (void)close(fd);
    }

    [[nodiscard]] const char *path() const { return place().path.c_str(); }
    [[nodiscard]] int dir() const { return place().dir; }
    [[nodiscard]] static const char *name() { return "value"; }

  private:
    struct Place {
        std::string directory;
        std::string path;
        int dir = -1;
    };

    // Made at the first input, in memory where /dev/shm is there; removed
    // when the process exits.
    static const Place &place() {
        static const Place made = [] {
            char pattern[] = "/dev/shm/varnok-fuzz.XXXXXX";
            char fallback[] = "/tmp/varnok-fuzz.XXXXXX";
            const char *directory = mkdtemp(pattern);
            if (directory == nullptr) {
                directory = mkdtemp(fallback);
            }
            if (directory == nullptr) {
                abort();
            }
            Place p{directory, std::string(directory) + "/value",
                    open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
            if (p.dir < 0) {
                abort();
            }
            return p;
        }();
        static const int removal = atexit([] {
            (void)unlink(place().path.c_str());
            (void)rmdir(place().directory.c_str());
        });
        (void)removal;
        return made;
    }
};

// Whether the number at the start of text (white space, a sign, digits)
// goes on to the reader's bound or past it: the readers then take the value
// for unreadable, whatever a conversion without a bound would make of it.
inline bool number_reaches_read_limit(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    return i >= varnok::VALUE_READ_LIMIT;
}

} // namespace fuzz

#endif // VARNOK_FUZZ_INPUT_FILE_H
