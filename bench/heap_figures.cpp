// SPDX-License-Identifier: MIT
// The peak heap of one snapshot by each reader, and the allowance it is held
// against: what the caller gets (the records) and the names of the largest
// listing, which a walk must hold while it reads that directory.
#include <malloc.h>
#include <string.h>

#include <algorithm>

#include "bench.h"

namespace bench {

namespace {

// The names of a level's largest listing with their pointers and the
// list's terminator, as a walk that keeps a name list holds them.
size_t largest_listing_bytes(const system_record &record) {
    size_t cpus = 0;
    for (int32_t i = 0; i < record.cpu_count; ++i) {
        cpus += strlen(record.cpus[i].name) + 1 + sizeof(char *);
    }
    size_t systems = 0;
    size_t nested = 0;
    for (int32_t i = 0; i < record.system_count; ++i) {
        systems += strlen(record.systems[i].name) + 1 + sizeof(char *);
        nested = std::max(nested, largest_listing_bytes(record.systems[i]));
    }
    return std::max({cpus + sizeof(char *), systems + sizeof(char *), nested});
}

// The records' blocks by their usable size: the root, and each level's
// arrays.
size_t level_blocks(const system_record &record) {
    size_t bytes = malloc_usable_size(record.cpus) + malloc_usable_size(record.systems);
    for (int32_t i = 0; i < record.system_count; ++i) {
        bytes += level_blocks(record.systems[i]);
    }
    return bytes;
}

size_t peak_heap(Reader reader, const std::string &root) {
    heap_start();
    (void)run_once(reader, root);
    return heap_stop();
}

} // namespace

HeapFigures measure_heap(const std::string &root) {
    HeapFigures figures;
    const Records records(get_hypervisor_info(root.c_str()));
    if (!records) {
        return figures;
    }
    figures.records = record_bytes(*records);
    figures.record_blocks = malloc_usable_size(records.get()) + level_blocks(*records);
    figures.names = largest_listing_bytes(*records);
    for (size_t i = 0; i < READERS.size(); ++i) {
        figures.peaks[i] = peak_heap(READERS[i], root);
    }
    return figures;
}

} // namespace bench
