// SPDX-License-Identifier: MIT
#include "recorded_entries.h"

#include <optional>
#include <set>

namespace hypfs_emu {

namespace {

// Turns recorded snapshots into a flat list of paths with their texts, from which a directory tree
// can be built. Two entry points share the list writer and the name check: one walks nested
// systems recursively, the other writes a fixed set of files for each guest. Parents are appended
// before their children, and values marked as unreadable get no file. A bad name stops the walk
// with false and leaves the entries added so far in the output, so callers must use the list only
// after true.
inline constexpr size_t FILE_NAME_LIMIT = 255;

// The emulator lists a directory's entries newest first, so each level's
// CPUs and systems are created last to first, for the listing to give the
// recorded order.

using varnok::tool::FieldId;
using varnok::tool::Node;
using varnok::tool::Value;
using varnok::tool::View;

class EntryList {
  public:
    // Keeps only the pointer: the vector belongs to the caller and must outlive this object.
    explicit EntryList(std::vector<Entry> *entries) : entries_(entries) {}

    void directory(const std::string &path) { entries_->push_back({path, true, {}}); }
    void file(const std::string &path, const std::string &text) {
        entries_->push_back({path, false, text});
    }
    // A value's file, where it could be read.
    void value(const std::string &path, const Value &value) {
        if (value.state == Value::State::number) {
            file(path, std::to_string(value.number) + "\n");
        }
    }

  private:
    std::vector<Entry> *entries_;
};

// The name, checked as one entry of a directory whose names so far are
// taken; empty with *error set when it cannot be one.
std::string entry_name(const std::string &text, std::set<std::string> &taken, std::string *error) {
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

// A file of a node's value, or a directory (value nothing), below the
// node's own directory.
struct ValueFile {
    const char *path;
    std::optional<FieldId> value;
};

// A CPU's files after its type.
constexpr ValueFile CPU_FILES[] = {
    {"/mgmtime", FieldId::mgmtime},
    {"/cputime", FieldId::cputime},
    {"/onlinetime", FieldId::onlinetime},
};

// A guest's directories and files, in the order of the kernel's.
constexpr ValueFile GUEST_FILES[] = {
    {"", std::nullopt},
    {"/onlinetime_us", FieldId::onlinetime},
    {"/cpus", std::nullopt},
    {"/cpus/cputime_us", FieldId::cputime},
    {"/cpus/capped", FieldId::capped},
    {"/cpus/dedicated", FieldId::dedicated},
    {"/cpus/count", FieldId::cpus},
    {"/cpus/weight_min", FieldId::weightmin},
    {"/cpus/weight_max", FieldId::weightmax},
    {"/cpus/weight_cur", FieldId::weight},
    {"/mem", std::nullopt},
    {"/mem/min_KiB", FieldId::memmin},
    {"/mem/max_KiB", FieldId::memmax},
    {"/mem/used_KiB", FieldId::memused},
    {"/mem/share_KiB", FieldId::memshare},
    {"/samples", std::nullopt},
    {"/samples/cpu_using", FieldId::sampleusing},
    {"/samples/cpu_delay", FieldId::samplecpudelay},
    {"/samples/mem_delay", FieldId::samplememdelay},
    {"/samples/idle", FieldId::sampleidle},
    {"/samples/other", FieldId::sampleother},
    {"/samples/total", FieldId::samples},
};

template <size_t count>
void add_files(const Node &node, const std::string &dir, const ValueFile (&files)[count],
               EntryList &list) {
    for (const ValueFile &file : files) {
        if (file.value) {
            list.value(dir + file.path, node[*file.value]);
        } else {
            list.directory(dir + file.path);
        }
    }
}

// Each node of children, last to first (see above), in folder by its name,
// checked as one entry of it: add(node, its directory) adds its entries.
template <typename Add>
bool add_each(const View &view, const std::vector<int> &children, const std::string &folder,
              std::string *error, Add add) {
    std::set<std::string> taken;
    for (auto index = children.rbegin(); index != children.rend(); ++index) {
        const Node &child = view.node(*index);
        const std::string name = entry_name(child.name, taken, error);
        if (name.empty() || !add(child, folder + name)) {
            return false;
        }
    }
    return true;
}

bool add_level(const View &view, const Node &level, const std::string &prefix, EntryList &list,
               std::string *error) {
    if (level[FieldId::cpus].readable()) {
        list.directory(prefix + "cpus");
        const bool added = add_each(view, level.cpus, prefix + "cpus/", error,
                                    [&list](const Node &cpu, const std::string &dir) {
                                        list.directory(dir);
                                        list.file(dir + "/type", cpu.text + "\n");
                                        add_files(cpu, dir, CPU_FILES, list);
                                        return true;
                                    });
        if (!added) {
            return false;
        }
    }
    if (!level[FieldId::systems].readable()) {
        return true;
    }
    list.directory(prefix + "systems");
    return add_each(view, level.systems, prefix + "systems/", error,
                    [&](const Node &system, const std::string &dir) {
                        list.directory(dir);
                        return add_level(view, system, dir + "/", list, error);
                    });
}

bool add_guests(const View &view, EntryList &list, std::string *error) {
    const Node &top = view.top();
    list.directory("hyp");
    list.file("hyp/type", top.name + "\n");
    list.directory("cpus");
    list.value("cpus/count", top[FieldId::cpus]);
    list.directory("systems");
    return add_each(view, top.systems, "systems/", error,
                    [&list](const Node &guest, const std::string &dir) {
                        add_files(guest, dir, GUEST_FILES, list);
                        return true;
                    });
}

} // namespace

bool recorded_entries(const View &view, std::vector<Entry> *entries, std::string *error) {
    entries->clear();
    // A CPU has up to five, a guest up to 22.
    entries->reserve(view.nodes.size() * (view.guests() ? std::size(GUEST_FILES) : 5) + 4);
    EntryList list(entries);
    if (view.guests()) {
        return add_guests(view, list, error);
    }
    if (!add_level(view, view.top(), "", list, error)) {
        return false;
    }
    if (view.top().name != "unknown") {
        list.directory("hyp");
        list.file("hyp/type", view.top().name + "\n");
    }
    return true;
}

} // namespace hypfs_emu
