// SPDX-License-Identifier: MIT
#include "recorded_entries.h"

#include <cstdint>
#include <cstring>
#include <set>

#include "unreadable.h"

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
        if (!varnok::tool::unreadable(value)) {
            file(path, std::to_string(value) + "\n");
        }
    }
    void count(const std::string &path, int32_t value) {
        if (value >= 0) {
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
    if (text[0] == '.') {
        // Served, it would be passed over as the kernel's hidden entries are.
        *error = "the name \"" + text + "\" begins with a dot: the library skips such entries";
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

void add_guest(const zvm_guest_record &guest, const std::string &dir, EntryList &list) {
    list.directory(dir);
    list.counter(dir + "/onlinetime_us", guest.onlinetime_us);
    list.directory(dir + "/cpus");
    list.counter(dir + "/cpus/cputime_us", guest.cputime_us);
    list.count(dir + "/cpus/capped", guest.capped);
    list.count(dir + "/cpus/dedicated", guest.dedicated);
    list.count(dir + "/cpus/count", guest.cpu_count);
    list.counter(dir + "/cpus/weight_min", guest.weight_min);
    list.counter(dir + "/cpus/weight_max", guest.weight_max);
    list.counter(dir + "/cpus/weight_cur", guest.weight_cur);
    list.directory(dir + "/mem");
    list.counter(dir + "/mem/min_KiB", guest.mem_min_kib);
    list.counter(dir + "/mem/max_KiB", guest.mem_max_kib);
    list.counter(dir + "/mem/used_KiB", guest.mem_used_kib);
    list.counter(dir + "/mem/share_KiB", guest.mem_share_kib);
    list.directory(dir + "/samples");
    list.counter(dir + "/samples/cpu_using", guest.samples_cpu_using);
    list.counter(dir + "/samples/cpu_delay", guest.samples_cpu_delay);
    list.counter(dir + "/samples/mem_delay", guest.samples_mem_delay);
    list.counter(dir + "/samples/idle", guest.samples_idle);
    list.counter(dir + "/samples/other", guest.samples_other);
    list.counter(dir + "/samples/total", guest.samples_total);
}

} // namespace

bool recorded_zvm_entries(const zvm_record &guests, std::vector<Entry> *entries,
                          std::string *error) {
    entries->clear();
    EntryList list(entries);
    list.directory("hyp");
    list.file("hyp/type", std::string(guests.type) + "\n");
    list.directory("cpus");
    list.count("cpus/count", guests.cpu_count);
    list.directory("systems");
    std::set<std::string> taken;
    for (int32_t i = guests.guest_count - 1; i >= 0; --i) {
        const std::string name = entry_name(guests.guests[i].name, taken, error);
        if (name.empty()) {
            return false;
        }
        add_guest(guests.guests[i], "systems/" + name, list);
    }
    return true;
}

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
