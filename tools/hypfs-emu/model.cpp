// SPDX-License-Identifier: MIT
// The trees the emulator builds from a description, and the counters carried
// from one description to the next.
#include <time.h>

#include <cmath>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

// Negative and NaN times count as 0; others are rounded to the nearest microsecond. With encode,
// the time is scaled up by the modulus and the generation's remainder fills the room below it, so
// that a reader can divide the two apart again: were the modulus 1000, 7 us in generation 1002
// would read 7002.
uint64_t counter(double us, uint64_t generation, bool encode) {
    const auto value = static_cast<uint64_t>(std::llround(us > 0 ? us : 0));
    if (!encode) {
        return value;
    }
    return value * GENERATION_MODULUS + generation % GENERATION_MODULUS;
}

// The text of a number's file, ended by a newline as the type files are.
std::string line(uint64_t value) {
    return std::to_string(value) + "\n";
}

// Gathers the entries of one part, so that a layout can fill its parts in any order and build_tree
// can join them afterwards. Entries keep the order of the calls, so a directory has to be added
// before what lies in it.
class Builder {
  public:
    void directory(const std::string &path) { entries_.push_back({path, true, {}}); }
    void file(const std::string &path, const std::string &text) {
        entries_.push_back({path, false, text});
    }
    // Moves the entries to the end of out and leaves the builder empty. A part that was never
    // filled adds nothing, as when build_lpar leaves out the root's cpus/.
    void append_to(std::vector<Entry> &out) {
        out.insert(out.end(), std::make_move_iterator(entries_.begin()),
                   std::make_move_iterator(entries_.end()));
        entries_.clear();
    }

  private:
    std::vector<Entry> entries_;
};

// The parts of a tree that a rebuild creates one after the other; which
// comes when is the layout's creation order (build_tree).
struct Parts {
    Builder hyp;     // hyp/ and hyp/type
    Builder cpus;    // the root's cpus/
    Builder systems; // systems/ and everything below it
};

void build_lpar(const Description &d, uint64_t generation, int64_t elapsed, bool encode,
                Parts &parts) {
    // Just the times pass through here, so encode changes mgmtime, cputime and onlinetime but
    // leaves the type files alone.
    auto count = [&](double us) { return line(counter(us, generation, encode)); };
    parts.hyp.directory("hyp");
    parts.hyp.file("hyp/type", "LPAR Hypervisor\n");
    if (d.layout == Layout::lpar) {
        Builder &b = parts.cpus;
        b.directory("cpus");
        for (const CpuSpec &cpu : d.cpus) {
            const std::string dir = "cpus/" + std::to_string(cpu.address);
            b.directory(dir);
            b.file(dir + "/type", cpu.type + "\n");
            b.file(dir + "/mgmtime", count(management_us(cpu, elapsed)));
        }
    }
    Builder &b = parts.systems;
    b.directory("systems");
    // Outside Layout::lpar a single system is shown: of three systems, the first gets a directory.
    // The loop's second bound covers a description without systems, where shown is still 1.
    const size_t shown = d.layout == Layout::lpar ? d.systems.size() : 1;
    for (size_t i = 0; i < shown && i < d.systems.size(); ++i) {
        const SystemSpec &system = d.systems[i];
        const std::string level = "systems/" + system.name;
        b.directory(level);
        b.directory(level + "/cpus");
        for (const CpuSpec &cpu : system.cpus) {
            const std::string dir = level + "/cpus/" + std::to_string(cpu.address);
            b.directory(dir);
            b.file(dir + "/type", cpu.type + "\n");
            b.file(dir + "/mgmtime", count(management_us(cpu, elapsed)));
            b.file(dir + "/cputime", count(busy_us(cpu, elapsed)));
            // A CPU counts as online for the whole elapsed time, so this value is the same for
            // every CPU of the tree; without online_time the file does not exist at all.
            if (d.online_time) {
                b.file(dir + "/onlinetime", count(static_cast<double>(elapsed)));
            }
        }
    }
}

// With encode, the generation goes into the two files ending in _us and nowhere else; counts,
// weights, memory and samples stay plain numbers.
void build_zvm(const Description &d, uint64_t generation, int64_t elapsed, bool encode,
               Parts &parts) {
    // The way through double keeps whole microseconds exact up to 2^53, about 285 years.
    auto count = [&](uint64_t us) {
        return line(counter(static_cast<double>(us), generation, encode));
    };
    parts.hyp.directory("hyp");
    parts.hyp.file("hyp/type", "z/VM Hypervisor\n");
    parts.cpus.directory("cpus");
    parts.cpus.file("cpus/count", line(d.cpus.size()));
    Builder &b = parts.systems;
    b.directory("systems");
    for (size_t i = 0; i < d.systems.size(); ++i) {
        const SystemSpec &guest = d.systems[i];
        const GuestSpec &spec = guest.guest;
        const GuestValues v = guest_values(d, i, elapsed);
        const std::string level = "systems/" + guest.name;
        b.directory(level);
        b.file(level + "/onlinetime_us", count(v.onlinetime_us));
        b.directory(level + "/cpus");
        b.file(level + "/cpus/cputime_us", count(v.cputime_us));
        b.file(level + "/cpus/capped", line(spec.capped ? 1 : 0));
        b.file(level + "/cpus/dedicated", line(spec.dedicated ? 1 : 0));
        b.file(level + "/cpus/count", line(guest.cpus.size()));
        b.file(level + "/cpus/weight_min", line(spec.weight_min));
        b.file(level + "/cpus/weight_max", line(spec.weight_max));
        b.file(level + "/cpus/weight_cur", line(spec.weight_cur));
        b.directory(level + "/mem");
        b.file(level + "/mem/min_KiB", line(spec.mem_min_kib));
        b.file(level + "/mem/max_KiB", line(spec.mem_max_kib));
        b.file(level + "/mem/used_KiB", line(v.mem_used_kib));
        b.file(level + "/mem/share_KiB", line(spec.mem_share_kib));
        b.directory(level + "/samples");
        b.file(level + "/samples/cpu_using", line(v.cpu_using));
        b.file(level + "/samples/cpu_delay", line(v.cpu_delay));
        b.file(level + "/samples/mem_delay", line(v.mem_delay));
        b.file(level + "/samples/idle", line(v.idle));
        b.file(level + "/samples/other", line(v.other));
        b.file(level + "/samples/total", line(v.total));
    }
}

// Compares by position, so CPUs 0 and 1 differ from CPUs 1 and 0. carry_counters relies on this,
// because it pairs the CPUs by index.
bool same_cpus(const std::vector<CpuSpec> &a, const std::vector<CpuSpec> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].address != b[i].address || a[i].type != b[i].type) {
            return false;
        }
    }
    return true;
}

} // namespace

// Compares first and changes afterwards, so a refusal leaves *next as it was. The layout,
// online_time and the number, order, names, addresses and types of the systems and CPUs must
// match; guest settings such as capped or the weights are not compared and may differ.
bool carry_counters(const Description &current, Description *next, int64_t elapsed_us,
                    std::string *error) {
    bool same = current.layout == next->layout && current.online_time == next->online_time &&
                same_cpus(current.cpus, next->cpus) &&
                current.systems.size() == next->systems.size();
    // Testing same ahead of the index ends the loop at the first difference, and keeps it from
    // starting when the two lists of systems have different lengths.
    for (size_t i = 0; same && i < current.systems.size(); ++i) {
        same = current.systems[i].name == next->systems[i].name &&
               same_cpus(current.systems[i].cpus, next->systems[i].cpus);
    }
    if (!same) {
        *error =
            "the new description changes more than shares, caps, weights and the refresh error";
        return false;
    }
    // After the checks above, index i means the same CPU on both sides and lies within the lists
    // of *next.
    for (size_t i = 0; i < current.cpus.size(); ++i) {
        carry_cpu(current.cpus[i], next->cpus[i], elapsed_us);
    }
    for (size_t i = 0; i < current.systems.size(); ++i) {
        for (size_t j = 0; j < current.systems[i].cpus.size(); ++j) {
            carry_cpu(current.systems[i].cpus[j], next->systems[i].cpus[j], elapsed_us);
        }
    }
    return true;
}

// Wall time in microseconds since 1970, with the nanoseconds cut off and not rounded: 5 s and 1999
// ns give 5000001. It follows changes to the system clock, so a later reading can be smaller.
int64_t real_clock() {
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::vector<Entry> build_tree(const Description &description, uint64_t generation,
                              int64_t elapsed_us, bool encode_generation, CreationOrder order) {
    Parts parts;
    const bool zvm = description.layout == Layout::zvm;
    if (zvm) {
        build_zvm(description, generation, elapsed_us, encode_generation, parts);
    } else {
        build_lpar(description, generation, elapsed_us, encode_generation, parts);
    }
    // The kernel's order: an LPAR rebuild creates the systems, then the
    // root's CPUs, then the hypervisor type; a z/VM rebuild the type, then
    // the CPU count, then the guests.
    const bool type_first = zvm == (order == CreationOrder::kernel);
    // type_first holds for z/VM in the kernel's order and for the other layouts in a different
    // order. The order argument thus moves hyp/ from one end of the list to the other and changes
    // nothing else.
    std::vector<Entry> entries;
    if (type_first) {
        parts.hyp.append_to(entries);
    }
    // This part is the same in either creation order: z/VM has cpus/ before systems/, the other
    // layouts the reverse.
    if (zvm) {
        parts.cpus.append_to(entries);
        parts.systems.append_to(entries);
    } else {
        parts.systems.append_to(entries);
        parts.cpus.append_to(entries);
    }
    if (!type_first) {
        parts.hyp.append_to(entries);
    }
    return entries;
}

} // namespace hypfs_emu
