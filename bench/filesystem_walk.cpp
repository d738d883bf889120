// SPDX-License-Identifier: MIT
// The walk a user might write instead of linking the library: the standard
// library's directory iteration and file streams, the mount table read once.
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Leaves out untouched on failure, so a caller's preset, such as the UINT64_MAX of a WalkedCpu,
// marks an unreadable value. The local is needed because a failed extraction can itself store a
// number.
template <typename Number> bool read_number(const fs::path &path, Number &out) {
    std::ifstream in(path);
    Number value{};
    if (in >> value) {
        out = value;
        return true;
    }
    return false;
}

// The first matching entry wins; a table that cannot be opened gives the default as well.
std::string mount_point() {
    std::ifstream table("/etc/mtab");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string directory;
        std::string type;
        if (fields >> device >> directory >> type && type == "s390_hypfs") {
            return directory;
        }
    }
    return "/sys/hypervisor";
}

// Fills one level and recurses into its systems. An unopenable cpus directory ends the level
// early, leaving both read flags false and its systems unvisited.
void walk_level(const fs::path &level, const std::string &mount, WalkedSystem &out) {
    // A plain text comparison: a tree in a temporary directory gets LEVEL_SYSTEM even at its root.
    out.level = level.native() == mount ? LEVEL_HYPERVISOR : LEVEL_SYSTEM;
    std::error_code error;
    fs::directory_iterator cpus(level / "cpus", error);
    if (error) {
        return;
    }
    out.cpus_read = true;
    for (const fs::directory_entry &entry : cpus) {
        if (!entry.is_directory(error)) {
            continue;
        }
        WalkedCpu cpu;
        cpu.name = entry.path().filename().native();
        std::ifstream type(entry.path() / "type");
        if (!std::getline(type, cpu.type)) {
            cpu.type = "n/a";
        }
        read_number(entry.path() / "mgmtime", cpu.mgmtime);
        read_number(entry.path() / "cputime", cpu.cputime);
        read_number(entry.path() / "onlinetime", cpu.onlinetime);
        out.cpus.push_back(std::move(cpu));
    }
    fs::directory_iterator systems(level / "systems", error);
    if (error) {
        return;
    }
    out.systems_read = true;
    for (const fs::directory_entry &entry : systems) {
        if (!entry.is_directory(error)) {
            continue;
        }
        WalkedSystem system;
        system.name = entry.path().filename().native();
        walk_level(entry.path(), mount, system);
        out.systems.push_back(std::move(system));
    }
}

} // namespace

// Requests a refresh, reads the stamp, walks, and accepts the walk only if the stamp is unchanged.
// out is assigned on success alone.
bool filesystem_snapshot(const std::string &root, WalkedSystem &out) {
    const fs::path top(root);
    {
        // Opened without truncating: a generated tree's update file holds
        // its stamp.
        std::fstream update(top / "update", std::ios::in | std::ios::out);
        if (!(update << '1' << std::flush)) {
            return false;
        }
    }
    long first = 0;
    // With a stamp of 1700000000, a clock of 1700000001 passes and 1700000002 fails.
    if (!read_number(top / "update", first) || first - time(nullptr) > 1 ||
        time(nullptr) - first > 1) {
        return false;
    }
    const std::string mount = mount_point();
    // Both attempts compare with the same first stamp, and each starts from an empty record so
    // that nothing of a failed walk remains.
    for (int attempt = 0; attempt < 2; ++attempt) {
        WalkedSystem walked;
        walk_level(top, mount, walked);
        long second = 0;
        // Only the top level's flags decide here; a nested level that could not be read keeps its
        // false flags in the result.
        if (walked.cpus_read && walked.systems_read && read_number(top / "update", second) &&
            second == first) {
            std::ifstream type(top / "hyp/type");
            if (!std::getline(type, walked.name)) {
                walked.name = "unknown";
            }
            walked.stamp = second;
            out = std::move(walked);
            return true;
        }
    }
    return false;
}

} // namespace bench
