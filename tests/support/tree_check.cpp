// SPDX-License-Identifier: MIT
#include "tree_check.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

namespace check {
namespace {

// Judges a snapshot of hypervisor records in two ways: against the structural rules its records
// must keep, and against a model read straight from the directory tree. The model is built by a
// recursive walk into Level and Cpu values, which carries the identities of the directories on the
// current path so that one mounted below itself ends the descent. The comparison then walks
// snapshot and model side by side, pairing records by name. Findings are gathered as text lines in
// one vector handed down through the recursion, so an empty vector means nothing was found. The
// root is held to stricter rules than the levels below it.
constexpr size_t TEXT_FIELD = 261;
// A path of exactly this many characters still passes; one more is taken as too long.
constexpr size_t PATH_LIMIT = 4095;

// Bytes of a value file that the library reads at most for a number.
constexpr size_t VALUE_READ_LIMIT = 4096;

// Files that the model does not open: a FIFO or a socket (the library opens
// them without blocking and meets no value), a directory (no value to
// read, and the stream would throw) and a symbolic link (never followed).
bool not_a_value_file(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISDIR(status.st_mode) ||
            S_ISLNK(status.st_mode));
}

// The search stops at TEXT_FIELD bytes, so a field without a terminator is reported instead of
// being read past its end. With 261 bytes, the longest text that passes has 260 characters.
bool terminated(const char *text) {
    return memchr(text, '\0', TEXT_FIELD) != nullptr;
}

// Appends one line per violation and goes on after each, so a single run shows them all. The where
// argument grows with the depth, as in "root/systems[0]/cpus[2]", and tells which record a line is
// about.
void check_level(const system_record &level, bool root, const std::string &where,
                 std::vector<std::string> &out) {
    auto fail = [&](const std::string &what) { out.push_back(where + ": " + what); };
    if (level.level != LEVEL_HYPERVISOR && level.level != LEVEL_SYSTEM) {
        fail("level " + std::to_string(level.level));
    }
    if (!terminated(level.name)) {
        fail("name not terminated");
    }
    // The root's stamp is left unchecked because it carries the update time; below it the stamp
    // has to be 0.
    if (!root && level.stamp != 0) {
        fail("nested stamp " + std::to_string(level.stamp));
    }
    if (level.cpu_count < -1 || level.system_count < -1) {
        fail("count below -1");
    }
    // Both sides are truth values, so the array must be there exactly when the count is above 0.
    // Counts of 0 and -1 both call for a null pointer.
    if ((level.cpu_count > 0) != (level.cpus != nullptr)) {
        fail("cpu_count " + std::to_string(level.cpu_count) + " with cpus " +
             (level.cpus != nullptr ? "present" : "absent"));
    }
    if ((level.system_count > 0) != (level.systems != nullptr)) {
        fail("system_count " + std::to_string(level.system_count) + " with systems " +
             (level.systems != nullptr ? "present" : "absent"));
    }
    // The null test is needed because a count without its array was reported above but did not end
    // the check.
    for (int i = 0; level.cpus != nullptr && i < level.cpu_count; ++i) {
        const cpu_record &cpu = level.cpus[i];
        const std::string at = where + "/cpus[" + std::to_string(i) + "]";
        // The first character is looked at only once both texts are known to end.
        if (!terminated(cpu.name) || !terminated(cpu.type)) {
            out.push_back(at + ": text not terminated");
        } else if (cpu.name[0] == '\0') {
            out.push_back(at + ": empty name");
        }
        if (cpu.level != level.level) {
            out.push_back(at + ": level " + std::to_string(cpu.level) +
                          " differs from its level's");
        }
    }
    for (int i = 0; level.systems != nullptr && i < level.system_count; ++i) {
        const system_record &system = level.systems[i];
        const std::string at = where + "/systems[" + std::to_string(i) + "]";
        // An unterminated name is passed over here because the recursive call below reports it.
        if (terminated(system.name) && system.name[0] == '\0') {
            out.push_back(at + ": empty name");
        }
        check_level(system, false, at, out);
    }
}

// Gives the first line without its newline, or nothing where the file cannot be read or is empty.
// A file holding just a newline gives an empty text, which counts as present.
std::optional<std::string> first_line(const std::string &path) {
    if (not_a_value_file(path)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    char c = 0;
    bool any = false;
    // The length is tested before the next character is taken, so at most 259 are kept: a line of
    // 300 characters yields its first 259, and the rest is ignored.
    while (line.size() < 259 && in.get(c)) {
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(c);
    }
    if (!any) {
        return std::nullopt;
    }
    // A NUL byte ends the text as the library stores it.
    return line.substr(0, line.find('\0'));
}

// The unsigned decimal conversion: white space, a sign, digits; saturating,
// and a minus sign negating in unsigned arithmetic.
std::optional<uint64_t> number(const std::string &path) {
    if (not_a_value_file(path)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    // The range from tab to carriage return covers the C locale's other white space: tab, newline,
    // vertical tab, form feed and carriage return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // At least one digit must follow the sign directly, so "-", "+ 5" and an empty file give no
    // number.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return std::nullopt;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying whether value * 10 + digit would pass UINT64_MAX. The product
        // may wrap afterwards, but the flag stays set and the wrapped value is never returned.
        if (value > (UINT64_MAX - digit) / 10) {
            overflow = true;
        }
        value = value * 10 + digit;
    }
    // A number that has not ended within the bytes read at most is none.
    if (i >= VALUE_READ_LIMIT) {
        return std::nullopt;
    }
    // Overflow is settled before the sign, so a negative number that is too large also gives
    // UINT64_MAX.
    if (overflow) {
        return UINT64_MAX;
    }
    // "-5" becomes 18446744073709551611, and "-1" becomes UINT64_MAX, the same value that marks a
    // counter at its default.
    return negative ? 0 - value : value;
}

// A directory itself, not a link to one: the library follows no link.
bool is_directory(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Names starting with a dot are left out, which also drops "." and "..". The order is whatever
// readdir gives; the comparison does not depend on it, as it goes by name.
std::vector<std::string> entries(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// The levels from the root down to the one being modelled, by device and
// inode: a directory that is one of them (mounted below itself) is not a
// system.
using Identities = std::vector<std::pair<dev_t, ino_t>>;

// Adds the directory to seen when it returns true, and the caller has to take it off again after
// the descent. A failing stat counts as no visit.
bool first_visit(const std::string &path, Identities &seen) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 ||
        std::find(seen.begin(), seen.end(), std::make_pair(status.st_dev, status.st_ino)) !=
            seen.end()) {
        return false;
    }
    seen.emplace_back(status.st_dev, status.st_ino);
    return true;
}

Level model_level(const std::string &directory, const std::string &name, Identities &seen) {
    Level level;
    level.name = name;
    const std::string cpus = directory + "/cpus";
    // The suffix has 5 characters, so a directory path of 4090 passes and one of 4091 does not.
    // Setting has_cpus lets a nested snapshot level show either no CPUs or unreadable ones; with
    // it unset, a count of 0 would be a difference.
    if (cpus.size() > PATH_LIMIT) {
        // Too long to compose: neither CPUs nor systems are looked at.
        level.has_cpus = true;
        return level;
    }
    level.has_cpus = is_directory(cpus);
    for (const std::string &cpu_name : entries(cpus)) {
        const std::string base = cpus + "/" + cpu_name;
        if (!is_directory(base)) {
            continue;
        }
        Cpu cpu;
        // 260 characters and the terminator fill TEXT_FIELD, so the name is cut to what a record
        // can hold.
        cpu.name = cpu_name.substr(0, 260);
        if (auto type = first_line(base + "/type")) {
            cpu.has_type = true;
            cpu.type = *type;
        }
        // The pointers lead into the local cpu, so the loop has to fill it before the push_back
        // below copies it.
        const std::pair<const char *, std::pair<bool *, uint64_t *>> counters[] = {
            {"mgmtime", {&cpu.has_mgmtime, &cpu.mgmtime}},
            {"cputime", {&cpu.has_cputime, &cpu.cputime}},
            {"onlinetime", {&cpu.has_onlinetime, &cpu.onlinetime}}};
        for (const auto &[file, target] : counters) {
            if (auto value = number(base + "/" + file)) {
                *target.first = true;
                *target.second = *value;
            }
        }
        level.cpus.push_back(cpu);
    }
    const std::string systems = directory + "/systems";
    level.has_systems = level.has_cpus && is_directory(systems);
    if (level.has_cpus) {
        for (const std::string &system : entries(systems)) {
            const std::string path = systems + "/" + system;
            if (is_directory(path) && first_visit(path, seen)) {
                level.systems.push_back(model_level(path, system.substr(0, 260), seen));
                // Removes what first_visit added. The list thus holds ancestors only, and a
                // directory reachable through two sibling systems is modelled under both.
                seen.pop_back();
            }
        }
    }
    return level;
}

// A CPU's type and counters against its directory's: a value at its
// default is a difference only where exact.
void compare_cpu(const cpu_record &cpu, const Cpu &want, bool exact, const std::string &at,
                 std::vector<std::string> &out) {
    if (exact && std::string(cpu.type) == "n/a" && want.has_type && want.type != "n/a") {
        out.push_back(at + ": type at its default");
    }
    // Without exact, "n/a" passes whatever the directory holds; any other text must match a type
    // that the model did read.
    if (!(std::string(cpu.type) == "n/a" || (want.has_type && cpu.type == want.type))) {
        out.push_back(at + ": type '" + cpu.type + "'");
    }
    const std::tuple<const char *, uint64_t, bool, uint64_t> values[] = {
        {"mgmtime", cpu.mgmtime, want.has_mgmtime, want.mgmtime},
        {"cputime", cpu.cputime, want.has_cputime, want.cputime},
        {"onlinetime", cpu.onlinetime, want.has_onlinetime, want.onlinetime}};
    for (const auto &[name, value, has, expected] : values) {
        // UINT64_MAX stands for the default. Any other value needs a file that gave a number and
        // must equal that number.
        if (value != UINT64_MAX && !(has && value == expected)) {
            out.push_back(at + ": " + name + " " + std::to_string(value));
        }
        // A file whose own number comes to UINT64_MAX cannot be told from the default, so it is no
        // difference even where exact.
        if (exact && value == UINT64_MAX && has && expected != UINT64_MAX) {
            out.push_back(at + ": " + name + " at its default");
        }
    }
}

// The count records of got against want, by name: each record that want
// has goes to compare(record, wanted); a count other than want's and a
// record that want lacks are differences, said of noun ("cpu", "system").
template <typename Record, typename Wanted, typename Fail, typename Compare>
void compare_by_name(const Record *records, int count, const std::vector<Wanted> &want,
                     const std::string &noun, const Fail &fail, const Compare &compare) {
    // The map points into want, which must outlive this call's use of it and stay unchanged
    // meanwhile.
    std::map<std::string, const Wanted *> by_name;
    for (const Wanted &wanted : want) {
        by_name[wanted.name] = &wanted;
    }
    // Callers deal with -1 beforehand. A count such as -2 turns into a huge size_t, so it is
    // reported as a mismatch, and the loop below then runs zero times.
    if (static_cast<size_t>(count) != want.size()) {
        fail(noun + "_count " + std::to_string(count) + ", expected " +
             std::to_string(want.size()));
    }
    for (int i = 0; records != nullptr && i < count; ++i) {
        const auto it = by_name.find(records[i].name);
        if (it == by_name.end()) {
            fail("unexpected " + noun + " " + records[i].name);
            continue;
        }
        compare(records[i], *it->second);
    }
}

// The CPUs are settled first, since unreadable ones end the comparison of the level. Only the call
// for the root has root set; exact is handed down unchanged.
void compare_level(const system_record &got, const Level &want, bool root, bool exact,
                   const std::string &where, std::vector<std::string> &out) {
    auto fail = [&](const std::string &what) { out.push_back(where + ": " + what); };
    if (exact && got.cpu_count == -1 && want.has_cpus) {
        fail("cpus unreadable");
    }
    if (got.cpu_count == -1) {
        // Unreadable CPUs are a documented outcome below the root only, and
        // then the systems were never looked at.
        if (root && want.has_cpus) {
            fail("root cpus unreadable");
        }
        if (got.system_count != 0) {
            fail("systems looked at after unreadable cpus");
        }
        return;
    }
    // A level without a cpus directory has to show -1, which returned above, so a count of 0 is a
    // difference here too.
    if (!want.has_cpus) {
        fail("cpus read where there is no cpus directory");
        return;
    }
    compare_by_name(got.cpus, got.cpu_count, want.cpus, "cpu", fail,
                    [&](const cpu_record &cpu, const Cpu &wanted) {
                        compare_cpu(cpu, wanted, exact, where + "/cpus/" + wanted.name, out);
                    });
    if (got.system_count == -1) {
        // Unreadable systems are accepted below the root unless exact, and at any level whose
        // model has no systems directory.
        if ((root || exact) && want.has_systems) {
            fail("root systems unreadable");
        }
        return;
    }
    if (!want.has_systems && got.system_count != 0) {
        fail("systems read where there is no systems directory");
        return;
    }
    compare_by_name(got.systems, got.system_count, want.systems, "system", fail,
                    [&](const system_record &system, const Level &wanted) {
                        compare_level(system, wanted, false, exact,
                                      where + "/systems/" + wanted.name, out);
                    });
}

} // namespace

// Looks at the snapshot alone, so it needs no fixture directory.
std::vector<std::string> invariants(const system_record &root) {
    std::vector<std::string> out;
    check_level(root, true, "root", out);
    return out;
}

// The root's identity goes into seen first, so that the root mounted somewhere below itself is not
// modelled as a system.
Level model(const std::string &directory) {
    Identities seen;
    (void)first_visit(directory, seen);
    Level root = model_level(directory, "", seen);
    // The hyp directory is tested separately because first_line checks just the last part of the
    // path and would pass through a linked hyp.
    if (auto type =
            is_directory(directory + "/hyp") ? first_line(directory + "/hyp/type") : std::nullopt) {
        root.has_type = true;
        root.name = *type;
    }
    return root;
}

// The root's name is compared here because at the root it holds the hypervisor type, with
// "unknown" as its default; the names below serve as keys for pairing records.
std::vector<std::string> compare(const system_record &snapshot, const Level &expected,
                                 Degradation allowed) {
    std::vector<std::string> out;
    const bool exact = allowed == Degradation::none;
    const std::string name = snapshot.name;
    if (!(name == "unknown" || (expected.has_type && name == expected.name))) {
        out.push_back("root: name '" + name + "'");
    }
    if (exact && name == "unknown" && expected.has_type && expected.name != "unknown") {
        out.push_back("root: name at its default");
    }
    compare_level(snapshot, expected, true, exact, "root", out);
    return out;
}

// Uses compare's default degradation, so differences that count only under Degradation::none do
// not appear in the text.
std::string report(const system_record &snapshot, const Level &expected) {
    std::string text;
    for (const auto &list : {invariants(snapshot), compare(snapshot, expected)}) {
        for (const std::string &line : list) {
            text += line + "\n";
        }
    }
    return text;
}

} // namespace check
