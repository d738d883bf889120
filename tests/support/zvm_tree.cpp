// SPDX-License-Identifier: MIT
#include "zvm_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace zvm_tree {
namespace {

// Builds fixture trees of z/VM guests, reads such a tree back into the records it should yield,
// and compares a snapshot with them. Two parallel tables drive this: VALUE_FILES names the files
// below a guest's directory, and FIELDS gives the record member and number form at the same index.
// Reading parses each file strictly and stores its number, or a mark where there is no usable one:
// -1 for counts and flags, UINT64_MAX for counters. A guest with a marked field is also flagged
// incomplete, and the checks rely on these marks to tell tolerated gaps from wrong values.
enum class Form { count, flag, counter };

// How each value file goes into the record, in VALUE_FILES order.
struct Field {
    // Decides which of the two member pointers is used: large for a counter, small for a count or
    // a flag. The other stays null and must not be dereferenced.
    Form form;
    int32_t zvm_guest_record::*small = nullptr;
    uint64_t zvm_guest_record::*large = nullptr;
};

// Entry i belongs to VALUE_FILES[i], so the two tables have to be changed together; a swapped pair
// would store one file's number in another's field.
const Field FIELDS[18] = {
    {Form::count, &zvm_guest_record::cpu_count},
    {Form::flag, &zvm_guest_record::capped},
    {Form::flag, &zvm_guest_record::dedicated},
    {Form::counter, nullptr, &zvm_guest_record::onlinetime_us},
    {Form::counter, nullptr, &zvm_guest_record::cputime_us},
    {Form::counter, nullptr, &zvm_guest_record::weight_min},
    {Form::counter, nullptr, &zvm_guest_record::weight_max},
    {Form::counter, nullptr, &zvm_guest_record::weight_cur},
    {Form::counter, nullptr, &zvm_guest_record::mem_min_kib},
    {Form::counter, nullptr, &zvm_guest_record::mem_max_kib},
    {Form::counter, nullptr, &zvm_guest_record::mem_used_kib},
    {Form::counter, nullptr, &zvm_guest_record::mem_share_kib},
    {Form::counter, nullptr, &zvm_guest_record::samples_cpu_using},
    {Form::counter, nullptr, &zvm_guest_record::samples_cpu_delay},
    {Form::counter, nullptr, &zvm_guest_record::samples_mem_delay},
    {Form::counter, nullptr, &zvm_guest_record::samples_idle},
    {Form::counter, nullptr, &zvm_guest_record::samples_other},
    {Form::counter, nullptr, &zvm_guest_record::samples_total},
};

// The number of a regular file (not a link) that holds decimal digits and
// at most one newline after them, nothing else, within 64 bits and under
// 4096 bytes; none for any other file.
std::optional<uint64_t> number_in(const std::string &path) {
    struct stat status {};
    // The size limit lets the single fread below take the whole file into its buffer.
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size >= 4096) {
        return std::nullopt;
    }
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    const size_t size = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    text.assign(buffer, size);
    // Takes off one newline only: "12\n" gives 12, while "12\n\n" keeps a newline and fails the
    // digit test. A file with just a newline ends up empty and is refused.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // strtoull alone would accept leading white space and a sign, and would stop quietly at
    // trailing text, so everything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // strtoull leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // look like an overflow of this number.
    errno = 0;
    const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

// Stores the number, or the mark where there is none or it is out of the
// field's range.
void store(zvm_guest_record &guest, const Field &field, std::optional<uint64_t> value) {
    // A file that really holds 18446744073709551615 has the same value as the mark, so it counts
    // as having no number and makes the guest incomplete.
    if (field.form == Form::counter) {
        guest.*field.large = value && *value != UINT64_MAX ? *value : UINT64_MAX;
        // The flag is or-ed in, so one marked field keeps it set through later good ones. The
        // record has to start with incomplete at 0.
        guest.incomplete |= guest.*field.large == UINT64_MAX ? 1 : 0;
        return;
    }
    // A flag file holding 2 is marked, as is a count of 2147483648, one above INT32_MAX. The test
    // comes before the cast, which therefore cannot change the value.
    const uint64_t limit = field.form == Form::flag ? 1 : INT32_MAX;
    guest.*field.small = value && *value <= limit ? static_cast<int32_t>(*value) : -1;
    guest.incomplete |= guest.*field.small == -1 ? 1 : 0;
}

// lstat looks at the entry itself, so a link to a directory gives false, as does a missing path.
bool is_directory(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool marked(const zvm_guest_record &guest, const Field &field) {
    return field.form == Form::counter ? guest.*field.large == UINT64_MAX
                                       : guest.*field.small == -1;
}

// Brings both field widths to one type for comparing. A small field's -1 turns into UINT64_MAX on
// both sides of a comparison, so equal marks still compare equal.
uint64_t value(const zvm_guest_record &guest, const Field &field) {
    return field.form == Form::counter ? guest.*field.large
                                       : static_cast<uint64_t>(guest.*field.small);
}

// Prints the field in its own type, so that a marked count reads as -1 in a message and not as the
// widened number.
std::string shown(const zvm_guest_record &guest, const Field &field) {
    return field.form == Form::counter ? std::to_string(guest.*field.large)
                                       : std::to_string(guest.*field.small);
}

} // namespace

// The position matters beyond the pairing with FIELDS: value_of computes from it, so moving a name
// also changes the numbers written to fixtures.
const char *const VALUE_FILES[18] = {
    "cpus/count",        "cpus/capped",       "cpus/dedicated",    "onlinetime_us",
    "cpus/cputime_us",   "cpus/weight_min",   "cpus/weight_max",   "cpus/weight_cur",
    "mem/min_KiB",       "mem/max_KiB",       "mem/used_KiB",      "mem/share_KiB",
    "samples/cpu_using", "samples/cpu_delay", "samples/mem_delay", "samples/idle",
    "samples/other",     "samples/total",
};

// Compares the names as text, so file need not point into VALUE_FILES. A name that is not in the
// table gives false.
bool marked(const zvm_guest_record &guest, const char *file) {
    for (size_t i = 0; i < 18; ++i) {
        if (strcmp(VALUE_FILES[i], file) == 0) {
            return marked(guest, FIELDS[i]);
        }
    }
    return false;
}

std::vector<fixture::Entry> hypervisor(long stamp, int cpus, const std::string &type) {
    std::vector<fixture::Entry> entries = {fixture::file("update", std::to_string(stamp) + "\n"),
                                           fixture::file("hyp/type", type), fixture::dir("cpus"),
                                           fixture::dir("systems")};
    // A negative count leaves the file out, which model turns into a cpu_count of -1; 0 is written
    // like any other number.
    if (cpus >= 0) {
        entries.push_back(fixture::file("cpus/count", std::to_string(cpus) + "\n"));
    }
    return entries;
}

// Gives the same number for the same file and seed, so a test can work out what guest wrote. A
// name outside the table gives 0.
uint64_t value_of(const char *file, uint64_t seed) {
    for (size_t i = 0; i < 18; ++i) {
        if (strcmp(VALUE_FILES[i], file) == 0) {
            if (FIELDS[i].form == Form::flag) {
                // The two flags sit at indexes 1 and 2, so they always differ from each other:
                // seed 1 gives capped 0 and dedicated 1.
                return (seed + i) % 2;
            }
            // The index keeps a guest's files apart: with seed 1, onlinetime_us at index 3 holds
            // 1000003 + 3000 + 1 = 1003004. cpus/count at index 0 fits its 32-bit field up to seed
            // 2147; from 2148 on model marks it as out of range.
            return seed * 1000003 + i * 1000 + 1;
        }
    }
    return 0;
}

// Gives entries relative to the tree's root, to be joined with those of hypervisor. Each value
// file gets its number and one newline, the form that number_in accepts.
std::vector<fixture::Entry> guest(const std::string &name, uint64_t seed) {
    std::vector<fixture::Entry> entries = {
        fixture::dir("systems/" + name), fixture::dir("systems/" + name + "/cpus"),
        fixture::dir("systems/" + name + "/mem"), fixture::dir("systems/" + name + "/samples")};
    for (const char *file : VALUE_FILES) {
        entries.push_back(fixture::file("systems/" + name + "/" + file,
                                        std::to_string(value_of(file, seed)) + "\n"));
    }
    return entries;
}

// Lists the guests in readdir's order, which is not sorted; compare looks them up by name. A
// systems directory that cannot be opened gives no guests.
Expected model(const std::string &root) {
    Expected expected;
    // The root's cpus is looked up as every directory below the root.
    // No count is one out of range: value_or reads no payload of an empty
    // optional, which the optimiser may otherwise test before its flag.
    const uint64_t count =
        (is_directory(root + "/cpus") ? number_in(root + "/cpus/count") : std::nullopt)
            .value_or(UINT64_MAX);
    expected.cpu_count = count <= INT32_MAX ? static_cast<int32_t>(count) : -1;
    DIR *systems = opendir((root + "/systems").c_str());
    if (systems == nullptr) {
        return expected;
    }
    while (const dirent *entry = readdir(systems)) {
        const std::string directory = root + "/systems/" + entry->d_name;
        // Skips "." and ".." with the other dot names, and anything that is not itself a
        // directory, such as a plain file or a link.
        if (entry->d_name[0] == '.' || !is_directory(directory)) {
            continue;
        }
        // The zeroed record matters: store only ever adds to incomplete.
        zvm_guest_record guest{};
        // Cuts a name that is too long for the field and terminates it in either case.
        snprintf(guest.name, sizeof guest.name, "%s", entry->d_name);
        for (size_t i = 0; i < 18; ++i) {
            const std::string path = directory + "/" + VALUE_FILES[i];
            // For "cpus/count" the part before the last slash is the guest's cpus directory; for
            // "onlinetime_us" it is the guest's own directory.
            const size_t slash = path.rfind('/');
            // A directory on the way that is a link is never followed.
            const bool reachable = is_directory(path.substr(0, slash));
            store(guest, FIELDS[i], reachable ? number_in(path) : std::nullopt);
        }
        expected.guests.push_back(guest);
    }
    closedir(systems);
    return expected;
}

// Checks the record on its own, without a tree. It collects all findings instead of ending at the
// first.
std::vector<std::string> invariants(const zvm_record &record) {
    std::vector<std::string> out;
    if (memchr(record.type, '\0', sizeof record.type) == nullptr) {
        out.push_back("type not terminated");
    }
    if (record.cpu_count < -1 || record.guest_count < 0) {
        out.push_back("a count below its range");
    }
    if ((record.guest_count > 0) != (record.guests != nullptr)) {
        out.push_back("guest_count " + std::to_string(record.guest_count) + " with guests " +
                      (record.guests != nullptr ? "present" : "absent"));
    }
    for (int i = 0; record.guests != nullptr && i < record.guest_count; ++i) {
        const zvm_guest_record &guest = record.guests[i];
        const std::string at = "guests[" + std::to_string(i) + "]";
        if (memchr(guest.name, '\0', sizeof guest.name) == nullptr || guest.name[0] == '\0') {
            out.push_back(at + ": name empty or not terminated");
            // The remaining checks of this guest are left out because the message about incomplete
            // prints the name as a terminated string.
            continue;
        }
        bool any_marked = false;
        for (const Field &field : FIELDS) {
            any_marked = any_marked || marked(guest, field);
        }
        for (const int32_t flag : {guest.capped, guest.dedicated}) {
            if (flag < -1 || flag > 1) {
                out.push_back(at + ": flag " + std::to_string(flag));
            }
        }
        if (guest.cpu_count < -1) {
            out.push_back(at + ": cpu_count " + std::to_string(guest.cpu_count));
        }
        // The flag must be exactly 0 or 1 and agree with the marks: a set flag without a marked
        // field is as much a violation as a mark without the flag.
        if (guest.incomplete != (any_marked ? 1 : 0)) {
            out.push_back(at + " " + guest.name + ": incomplete " +
                          std::to_string(guest.incomplete) + " with " +
                          (any_marked ? "a field marked" : "no field marked"));
        }
    }
    return out;
}

// With allow_marked, a field that the record marks is accepted whatever the tree holds, while an
// unmarked wrong number still counts as a difference.
std::vector<std::string> compare(const zvm_record &record, const Expected &expected,
                                 bool allow_marked) {
    std::vector<std::string> out;
    if (record.cpu_count != expected.cpu_count && !(allow_marked && record.cpu_count == -1)) {
        out.push_back("cpu_count " + std::to_string(record.cpu_count) + ", expected " +
                      std::to_string(expected.cpu_count));
    }
    // The loop below starts from the expected guests, so a guest that the tree lacks shows up
    // through this count and not by name.
    if (record.guest_count != static_cast<int32_t>(expected.guests.size())) {
        out.push_back("guest_count " + std::to_string(record.guest_count) + ", expected " +
                      std::to_string(expected.guests.size()));
    }
    for (const zvm_guest_record &want : expected.guests) {
        const zvm_guest_record *got = nullptr;
        for (int i = 0; record.guests != nullptr && i < record.guest_count; ++i) {
            if (strcmp(record.guests[i].name, want.name) == 0) {
                got = &record.guests[i];
            }
        }
        if (got == nullptr) {
            out.push_back(std::string(want.name) + ": missing");
            continue;
        }
        for (size_t i = 0; i < 18; ++i) {
            const Field &field = FIELDS[i];
            // Where the tree has no usable number either, both sides hold the mark and are equal,
            // so that is no difference even without allow_marked.
            if (value(*got, field) != value(want, field) &&
                !(allow_marked && marked(*got, field))) {
                out.push_back(std::string(want.name) + "/" + VALUE_FILES[i] + ": " +
                              shown(*got, field) + ", expected " + shown(want, field));
            }
        }
        // Tolerated marks set the flag too, so it is not compared then; invariants still holds it
        // to the record's own marks.
        if (got->incomplete != want.incomplete && !allow_marked) {
            out.push_back(std::string(want.name) + ": incomplete " +
                          std::to_string(got->incomplete));
        }
    }
    return out;
}

// Takes the same allow_marked as the compare call it explains; with another value the text could
// list differences that the test accepts, or miss some that it does not.
std::string report(const zvm_record &record, const Expected &expected, bool allow_marked) {
    std::string text;
    for (const auto &list : {invariants(record), compare(record, expected, allow_marked)}) {
        for (const std::string &line : list) {
            text += line + "\n";
        }
    }
    return text;
}

} // namespace zvm_tree
