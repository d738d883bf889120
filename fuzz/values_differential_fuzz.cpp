// SPDX-License-Identifier: MIT
// The value readers against the C library's own conversions. The input is
// the whole content of a value file; the reference reads that file as the
// readers once did, through a stream with a 256-byte buffer: fscanf "%llu"
// for a counter, "%ld" for a stamp, fgets and a cut at the first newline for
// a first line, except that a number which runs on to the readers' bound is
// no number. Any
// difference in the result, the value or the bytes of the text buffer is a
// failure. The scan of a number is also fed in pieces, one byte at a time
// and split where the input says, and must give what one piece gives.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "input_file.h"
#include "tree/numbers.h"
#include "tree/tree.h"

namespace {

[[noreturn]] void fail(const char *what, std::string_view input) {
    fprintf(stderr, "difference: %s (input of %zu bytes)\n", what, input.size());
    abort();
}

struct Closer {
    void operator()(FILE *file) const noexcept { (void)fclose(file); }
};

// The reference: the file opened and read through a buffered stream.
class Stream {
  public:
    explicit Stream(const char *path) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            abort();
        }
        file_.reset(fdopen(fd, "r"));
        if (!file_) {
            abort();
        }
        (void)setvbuf(file_.get(), buffer_, _IOFBF, sizeof buffer_);
    }
    [[nodiscard]] FILE *get() const { return file_.get(); }

  private:
    char buffer_[256] = {};
    std::unique_ptr<FILE, Closer> file_;
};

int reference_counter(const char *path, uint64_t *value) {
    const Stream stream(path);
    unsigned long long number = 0;
    if (fscanf(stream.get(), "%llu", &number) != 1) {
        return -1;
    }
    *value = number;
    return 0;
}

int reference_stamp(const char *path, long *stamp) {
    const Stream stream(path);
    long number = 0;
    if (fscanf(stream.get(), "%ld", &number) != 1) {
        return -1;
    }
    *stamp = number;
    return 0;
}

int reference_first_line(const char *path, char *text, int size) {
    const Stream stream(path);
    if (fgets(text, size, stream.get()) == nullptr) {
        return -1;
    }
    char *newline = strchr(text, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    return 0;
}

// The file by its path, and by its name in its directory for the _at readers.
struct Place {
    const char *path;
    int dir;
    const char *name;
};

void check_counter(const Place &place, std::string_view input) {
    constexpr uint64_t UNTOUCHED = 0x5555555555555555ULL;
    uint64_t want = UNTOUCHED;
    const int result =
        fuzz::number_reaches_read_limit(input) ? -1 : reference_counter(place.path, &want);
    uint64_t got = UNTOUCHED;
    if (varnok::read_counter(place.path, &got) != result || got != want) {
        fail("counter", input);
    }
    got = UNTOUCHED;
    if (varnok::read_counter_at(place.dir, place.name, &got) != result || got != want) {
        fail("counter relative to a directory", input);
    }
}

void check_stamp(const Place &place, std::string_view input) {
    const char *path = place.path; // the stamp is read by path alone
    constexpr long UNTOUCHED = 0x55555555L;
    long got = UNTOUCHED;
    long want = UNTOUCHED;
    const int result = fuzz::number_reaches_read_limit(input) ? -1 : reference_stamp(path, &want);
    if (varnok::read_stamp(path, &got) != result || got != want) {
        fail("stamp", input);
    }
    // The file opens, so the stamps never switch to modification times.
    if (varnok::stamp_from_mtime) {
        fail("stamp switched to modification times", input);
    }
}

void check_first_line(const Place &place, std::string_view input, int size, bool relative) {
    // Exactly size bytes, so that a write past the end meets the sanitizer,
    // filled alike so that every byte, the ones past the terminator too,
    // can be compared.
    const auto bytes = static_cast<size_t>(size);
    std::unique_ptr<char[]> got(new char[bytes]);
    std::unique_ptr<char[]> want(new char[bytes]);
    memset(got.get(), 'Z', bytes);
    memset(want.get(), 'Z', bytes);
    const int result = relative ? varnok::read_first_line_at(place.dir, place.name, got.get(), size)
                                : varnok::read_first_line(place.path, got.get(), size);
    if (result != reference_first_line(place.path, want.get(), size)) {
        fail("first line result", input);
    }
    if (memcmp(got.get(), want.get(), bytes) != 0) {
        fail("first line text", input);
    }
}

// The scan of the whole input in one piece, byte by byte, and in two pieces
// split at the given place, with what the readers made of it.
void check_pieces(std::string_view input, size_t split) {
    varnok::DecimalScan whole;
    (void)whole.feed(input.data(), input.size());
    varnok::DecimalScan bytes;
    for (const char c : input) {
        if (!bytes.feed(&c, 1)) {
            break;
        }
    }
    varnok::DecimalScan halves;
    split = input.empty() ? 0 : split % (input.size() + 1);
    if (halves.feed(input.data(), split)) {
        (void)halves.feed(input.data() + split, input.size() - split);
    }
    for (const varnok::DecimalScan *scan : {&bytes, &halves}) {
        if (scan->found() != whole.found() || scan->as_unsigned() != whole.as_unsigned() ||
            scan->as_signed() != whole.as_signed()) {
            fail("scan in pieces", input);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const fuzz::InputFile file(input);
    const Place place{file.path(), file.dir(), fuzz::InputFile::name()};

    check_counter(place, input);
    check_stamp(place, input);
    check_first_line(place, input, varnok::TEXT_READ_SIZE, false);
    check_first_line(place, input, varnok::TEXT_READ_SIZE, true);
    // The sizes where fgets reads nothing, and small ones where the cut and
    // the terminator meet.
    check_first_line(place, input, 0, false);
    check_first_line(place, input, 1, false);
    check_first_line(place, input, 2 + static_cast<int>(size % 7), true);
    // Longer than one read of the line buffer.
    check_first_line(place, input, varnok::TEXT_READ_SIZE + 2 + static_cast<int>(size % 300),
                     false);
    check_pieces(input, size > 0 ? data[0] * 7U + size / 3 : 0);
    return 0;
}
