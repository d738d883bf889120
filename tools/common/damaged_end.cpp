// SPDX-License-Identifier: MIT
#include "damaged_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "stream_decoder.h"

namespace varnok::tool {

namespace {

// How much of a plain file is read at a time, from its end back.
inline constexpr size_t SCAN_CHUNK = 1 << 16;

// Where a plain file's last whole line ends: after its last line end, 0
// where it has none. Nothing with *error set.
std::optional<uint64_t> last_line_end(int fd, uint64_t size, std::string *error) {
    std::vector<char> chunk(SCAN_CHUNK);
    for (uint64_t end = size; end > 0;) {
        const uint64_t start = end - std::min<uint64_t>(end, chunk.size());
        const auto length = static_cast<size_t>(end - start);
        if (pread(fd, chunk.data(), length, static_cast<off_t>(start)) !=
            static_cast<ssize_t>(length)) {
            *error = system_error("cannot read the file");
            return std::nullopt;
        }
        const auto *found = static_cast<const char *>(memrchr(chunk.data(), '\n', length));
        if (found != nullptr) {
            return start + static_cast<uint64_t>(found - chunk.data()) + 1;
        }
        end = start;
    }
    return 0;
}

// What a compressed file's members or frames hold at its end.
struct CompressedEnd {
    uint64_t whole_end = 0; // after the last whole member or frame
    size_t tail_lines = 0;  // the line ends what lies after it gave
};

std::optional<CompressedEnd> compressed_end(int fd, Compression compression, std::string *error) {
    Descriptor copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) {
        *error = system_error("cannot read the file");
        return std::nullopt;
    }
    std::unique_ptr<Decoder> decoder = open_decoder(std::move(copy), compression, error);
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<char> chunk(DECODED_CHUNK);
    CompressedEnd end;
    size_t lines_in_current = 0; // of the member or frame being read
    for (;;) {
        size_t got = 0;
        std::string damage;
        const Decoded decoded = decoder->read(chunk.data(), chunk.size(), &got, &damage);
        if (decoded == Decoded::failed) {
            *error = damage;
            return std::nullopt;
        }
        if (decoded == Decoded::data) {
            lines_in_current +=
                static_cast<size_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
            if (!decoder->inside()) {
                // It ended whole: what came before is no tail.
                lines_in_current = end.tail_lines = 0;
            }
            continue;
        }
        end.tail_lines += lines_in_current;
        lines_in_current = 0;
        if (decoded == Decoded::end) {
            end.whole_end = decoder->whole_end();
            return end;
        }
    }
}

bool cut_at(int fd, uint64_t size, std::string *error) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fsync(fd) != 0) {
        *error = system_error("cannot cut the damaged end off");
        return false;
    }
    return true;
}

} // namespace

bool cut_damaged_end(int fd, Compression compression, std::string *said, std::string *error) {
    said->clear();
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
        return true;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (compression == Compression::none) {
        const std::optional<uint64_t> end = last_line_end(fd, size, error);
        if (!end || *end == size) {
            return end.has_value();
        }
        *said = "the last line was cut off (" + std::to_string(size - *end) +
                " bytes without a line end): cut back to the line before it";
        return cut_at(fd, *end, error);
    }
    const std::optional<CompressedEnd> end = compressed_end(fd, compression, error);
    if (!end || end->whole_end == size) {
        return end.has_value();
    }
    const std::string what = compression == Compression::gzip ? "gzip member" : "zstd frame";
    // One line end is that of a line whose member or frame was not
    // finished; more are of a member or frame of many lines, as a writer
    // that flushed lines into one stream left it.
    if (end->tail_lines > 1) {
        *said = "the end of the file after byte " + std::to_string(end->whole_end) +
                " is no whole " + what + " but holds whole lines: kept for the readers";
        return true;
    }
    *said = "the last " + what + " was cut off (" + std::to_string(size - end->whole_end) +
            " bytes): cut back to the one before it";
    return cut_at(fd, end->whole_end, error);
}

} // namespace varnok::tool
