// SPDX-License-Identifier: MIT
// The three readers as the measurements run them: by name, and one snapshot
// taken and released.
#include "bench.h"

namespace bench {

// Names the readers, finds a reader by its name, and takes one snapshot with a given reader.
// parse_reader compares with what reader_name returns, so a new name has to be set in one place
// only. run_once drops the tree it gathered and tells just whether there was one.
const char *reader_name(Reader reader) {
    switch (reader) {
    case Reader::library:
        return "snapshot";
    case Reader::floor:
        return "floor";
    case Reader::limit:
        return "limit";
    case Reader::filesystem:
        return "std_filesystem";
    }
    return "?";
}

bool parse_reader(const std::string &name, Reader &reader) {
    for (const Reader candidate : READERS) {
        if (name == reader_name(candidate)) {
            reader = candidate;
            return true;
        }
    }
    return false;
}

bool run_once(Reader reader, const std::string &root) {
    switch (reader) {
    case Reader::library: {
        system_record *record = get_hypervisor_info(root.c_str());
        release_hypervisor_info(record);
        return record != nullptr;
    }
    case Reader::floor:
    // Both come from floor_snapshot, told apart by its second argument, and their records go back
    // through the library's own release.
    case Reader::limit: {
        system_record *record = floor_snapshot(root.c_str(), reader == Reader::limit);
        release_hypervisor_info(record);
        return record != nullptr;
    }
    case Reader::filesystem: {
        WalkedSystem walked;
        return filesystem_snapshot(root, walked);
    }
    }
    return false;
}

} // namespace bench
