// SPDX-License-Identifier: MIT
// A heap counter: the benchmark binary's own malloc family, which hands every
// call on to the C library's allocator and, while counting, keeps the bytes
// held and their peak. The C library's own allocations (strdup, opendir,
// fopen) come here as well.
#include <malloc.h>
#include <stddef.h>

#include "bench.h"

#ifndef VARNOK_BENCH_NO_HEAP_COUNT

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
}

namespace {

bool counting = false;
long long held = 0;
long long peak = 0;

void count_in(void *pointer) {
    if (counting && pointer != nullptr) {
        held += static_cast<long long>(malloc_usable_size(pointer));
        if (held > peak) {
            peak = held;
        }
    }
}

void count_out(void *pointer) {
    if (counting && pointer != nullptr) {
        held -= static_cast<long long>(malloc_usable_size(pointer));
    }
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    void *pointer = __libc_malloc(size);
    count_in(pointer);
    return pointer;
}

void *calloc(size_t count, size_t size) {
    void *pointer = __libc_calloc(count, size);
    count_in(pointer);
    return pointer;
}

void *realloc(void *pointer, size_t size) {
    count_out(pointer);
    void *moved = __libc_realloc(pointer, size);
    // A failed realloc keeps the old block.
    count_in(moved != nullptr || size == 0 ? moved : pointer);
    return moved;
}

void free(void *pointer) {
    count_out(pointer);
    __libc_free(pointer);
}

} // extern "C"

namespace bench {

bool heap_counting_available() {
    return true;
}

void heap_start() {
    held = 0;
    peak = 0;
    counting = true;
}

size_t heap_stop() {
    counting = false;
    return static_cast<size_t>(peak);
}

} // namespace bench

#else

namespace bench {

bool heap_counting_available() {
    return false;
}
void heap_start() {}
size_t heap_stop() {
    return 0;
}

} // namespace bench

#endif
