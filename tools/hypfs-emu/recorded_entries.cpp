// SPDX-License-Identifier: MIT
#include "recorded_entries.h"

#include <cstdint>
#include <cstring>
#include <set>

namespace hypfs_emu {

namespace {

inline constexpr size_t FILE_NAME_LIMIT = 255;

// The emulator lists a directory's entries newest first, so each level's
// CPUs and systems are created last to first, for the listing to give the
// recorded order.

class EntryList {
  public:
    explicit EntryList(std::vector<Entry> *entries) : entries_(entries) {}

    void directory(const std::string &path) { entries_->push_back({path, true, {}}); }
    void file(const std::string &path, const std::string &text) {
        entries_->push_back({path, false, text});
    }
    void counter(const std::string &path, uint64_t value) {
        if (value != UINT64_MAX) {
            file(path, std::to_string(value) + "\n");
        }
    }

  private:
    std::vector<Entry> *entries_;
};

// The name, checked as one entry of a directory whose names so far are
// taken; empty with *error set when it cannot be one.
std::string entry_name(const char *name, std::set<std::string> &taken, std::string *error) {
    const std::string text = name;
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
        text.size() > FILE_NAME_LIMIT) {
        *error = "the name \"" + text + "\" cannot be a file name";
        return {};
    }
    if (!taken.insert(text).second) {
        *error = "the name \"" + text + "\" comes twice in one directory";
        return {};
    }
    return text;
}

bool add_cpus(const system_record &level, const std::string &prefix, EntryList &list,
              std::string *error) {
    if (level.cpu_count < 0) {
        return true;
    }
    list.directory(prefix + "cpus");
    std::set<std::string> taken;
    for (int32_t i = level.cpu_count - 1; i >= 0; --i) {
        const cpu_record &cpu = level.cpus[i];
        const std::string name = entry_name(cpu.name, taken, error);
        if (name.empty()) {
            return false;
        }
        const std::string dir = prefix + "cpus/" + name;
        list.directory(dir);
        list.file(dir + "/type", std::string(cpu.type) + "\n");
        list.counter(dir + "/mgmtime", cpu.mgmtime);
        list.counter(dir + "/cputime", cpu.cputime);
        list.counter(dir + "/onlinetime", cpu.onlinetime);
    }
    return true;
}

bool add_level(const system_record &level, const std::string &prefix, EntryList &list,
               std::string *error) {
    if (!add_cpus(level, prefix, list, error)) {
        return false;
    }
    if (level.system_count < 0) {
        return true;
    }
    list.directory(prefix + "systems");
    std::set<std::string> taken;
    for (int32_t i = level.system_count - 1; i >= 0; --i) {
        const std::string name = entry_name(level.systems[i].name, taken, error);
        if (name.empty()) {
            return false;
        }
        const std::string dir = prefix + "systems/" + name;
        list.directory(dir);
        if (!add_level(level.systems[i], dir + "/", list, error)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool recorded_entries(const system_record &root, std::vector<Entry> *entries, std::string *error) {
    entries->clear();
    EntryList list(entries);
    if (!add_level(root, "", list, error)) {
        return false;
    }
    if (std::strcmp(root.name, "unknown") != 0) {
        list.directory("hyp");
        list.file("hyp/type", std::string(root.name) + "\n");
    }
    return true;
}

} // namespace hypfs_emu
