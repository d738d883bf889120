// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include "tree.h"

namespace varnok {

namespace {

// Room that one read needs at least: a directory entry of the longest name.
inline constexpr size_t ENTRY_ROOM =
    (offsetof(struct dirent64, d_name) + NAME_MAX + 1 + 7) & ~size_t{7};
static_assert(ENTRY_ROOM <= LISTING_BUFFER_SIZE / 4);

// Where the next read goes: past the packed names, at the alignment that the
// kernel's entries keep.
size_t next_read_offset(size_t packed) {
    return (packed + 7) & ~size_t{7};
}

} // namespace

Listing::~Listing() {
    free(heap_);
}

// Moves the packed names to the end of the heap part, which grows by
// doubling, and empties the buffer.
bool Listing::move_to_heap() {
    if (heap_used_ + packed_ > heap_capacity_) {
        size_t capacity = heap_capacity_ == 0 ? LISTING_BUFFER_SIZE : 2 * heap_capacity_;
        if (capacity < heap_used_ + packed_) {
            capacity = heap_used_ + packed_;
        }
        void *grown = realloc(heap_, capacity);
        if (grown == nullptr) {
            return false;
        }
        heap_ = static_cast<char *>(grown);
        heap_capacity_ = capacity;
    }
    memcpy(heap_ + heap_used_, buffer_, packed_);
    heap_used_ += packed_;
    packed_ = 0;
    return true;
}

int Listing::read(int dir_fd) {
    for (;;) {
        size_t start = next_read_offset(packed_);
        if (sizeof buffer_ - start < ENTRY_ROOM) {
            if (!move_to_heap()) {
                return -1;
            }
            start = 0;
        }
        const ssize_t got = getdents64(dir_fd, buffer_ + start, sizeof buffer_ - start);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            return count_;
        }
        // Each entry is cut down to its name, moved to the end of the names
        // packed so far. The names never overtake the entries still to be
        // read: an entry is longer than its name.
        const size_t end = start + static_cast<size_t>(got);
        for (size_t offset = start; offset < end;) {
            unsigned short length = 0;
            memcpy(&length, buffer_ + offset + offsetof(struct dirent64, d_reclen), sizeof length);
            const char *name = buffer_ + offset + offsetof(struct dirent64, d_name);
            if (name[0] != '.') {
                const size_t size = strlen(name) + 1;
                memmove(buffer_ + packed_, name, size);
                packed_ += size;
                ++count_;
            }
            offset += length;
        }
    }
}

} // namespace varnok
