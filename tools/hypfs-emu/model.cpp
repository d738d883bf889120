// SPDX-License-Identifier: MIT
// The trees the emulator builds, and the descriptions they come from.
#include <errno.h>
#include <time.h>

#include <cmath>
#include <sstream>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

const char *const CPU_TYPES[] = {"CP", "IFL", "ZIIP"};

uint64_t counter(double us, uint64_t generation, bool encode) {
    const auto value = static_cast<uint64_t>(std::llround(us > 0 ? us : 0));
    if (!encode) {
        return value;
    }
    return value * GENERATION_MODULUS + generation % GENERATION_MODULUS;
}

std::string line(uint64_t value) {
    return std::to_string(value) + "\n";
}

class Builder {
  public:
    void directory(const std::string &path) { entries_.push_back({path, true, {}}); }
    void file(const std::string &path, const std::string &text) {
        entries_.push_back({path, false, text});
    }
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
            if (d.online_time) {
                b.file(dir + "/onlinetime", count(static_cast<double>(elapsed)));
            }
        }
    }
}

void build_zvm(const Description &d, uint64_t generation, int64_t elapsed, bool encode,
               Parts &parts) {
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

// Reads the numbers of a guest line ("memory MIN MAX SHARE", "weight MIN
// MAX CURRENT") into out; false unless each is a decimal number.
bool parse_numbers(const std::vector<std::string> &words, uint64_t *const *out, size_t count) {
    if (words.size() != count + 1) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string &word = words[i + 1];
        if (word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != word.npos) {
            return false;
        }
        *out[i] = std::stoull(word);
    }
    return true;
}

// A line that describes the last guest beyond its CPUs. Returns false with
// a message for a line of that kind that does not fit; *known tells whether
// the line was of that kind.
bool parse_guest_line(const std::vector<std::string> &w, Description &d, bool *known,
                      std::string *error) {
    *known = w[0] == "memory" || w[0] == "weight" || w[0] == "capped" || w[0] == "dedicated";
    if (!*known) {
        return true;
    }
    if (d.systems.empty()) {
        *error = w[0] + " before the first system";
        return false;
    }
    GuestSpec &g = d.systems.back().guest;
    if (w[0] == "memory") {
        uint64_t *const out[] = {&g.mem_min_kib, &g.mem_max_kib, &g.mem_share_kib};
        if (!parse_numbers(w, out, 3)) {
            *error = "memory MIN MAX SHARE, in KiB";
            return false;
        }
    } else if (w[0] == "weight") {
        uint64_t *const out[] = {&g.weight_min, &g.weight_max, &g.weight_cur};
        if (!parse_numbers(w, out, 3)) {
            *error = "weight MIN MAX CURRENT";
            return false;
        }
    } else if (w.size() == 2 && (w[1] == "yes" || w[1] == "no")) {
        (w[0] == "capped" ? g.capped : g.dedicated) = w[1] == "yes";
    } else {
        *error = w[0] + " yes or no";
        return false;
    }
    return true;
}

bool parse_share(const std::string &text, double *share) {
    char *end = nullptr;
    const double value = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(value >= 0 && value <= 1)) {
        return false;
    }
    *share = value;
    return true;
}

bool parse_address(const std::string &text, unsigned *address) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    *address = static_cast<unsigned>(std::stoul(text));
    return true;
}

bool parse_refresh_error(const std::string &name, int *error) {
    static const std::pair<const char *, int> ERRORS[] = {
        {"none", 0}, {"ENOSYS", ENOSYS}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}};
    for (const auto &[text, value] : ERRORS) {
        if (name == text) {
            *error = value;
            return true;
        }
    }
    return false;
}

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

bool carry_counters(const Description &current, Description *next, int64_t elapsed_us,
                    std::string *error) {
    bool same = current.layout == next->layout && current.online_time == next->online_time &&
                same_cpus(current.cpus, next->cpus) &&
                current.systems.size() == next->systems.size();
    for (size_t i = 0; same && i < current.systems.size(); ++i) {
        same = current.systems[i].name == next->systems[i].name &&
               same_cpus(current.systems[i].cpus, next->systems[i].cpus);
    }
    if (!same) {
        *error =
            "the new description changes more than shares, caps, weights and the refresh error";
        return false;
    }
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

int64_t real_clock() {
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

const char *layout_name(Layout layout) {
    switch (layout) {
    case Layout::lpar:
        return "lpar";
    case Layout::lpar_local:
        return "lpar-local";
    case Layout::zvm:
        return "zvm";
    }
    return "?";
}

bool parse_layout(const std::string &name, Layout *out) {
    for (Layout layout : {Layout::lpar, Layout::lpar_local, Layout::zvm}) {
        if (name == layout_name(layout)) {
            *out = layout;
            return true;
        }
    }
    return false;
}

Description make_description(Layout layout, int systems, int cpus_per_system, int physical_cpus,
                             double busy) {
    Description d;
    d.layout = layout;
    auto share = [busy](int i) {
        // Spread the shares a little around busy, inside 0..1.
        const double value = busy * (0.5 + 0.25 * (i % 5));
        return value > 1 ? 1.0 : value;
    };
    for (int i = 0; i < physical_cpus; ++i) {
        d.cpus.push_back({static_cast<unsigned>(i), CPU_TYPES[i % 3], share(i)});
    }
    for (int s = 0; s < systems; ++s) {
        SystemSpec system;
        system.name = (layout == Layout::zvm ? "GUEST" : "LPAR") + std::to_string(s + 1);
        for (int c = 0; c < cpus_per_system; ++c) {
            system.cpus.push_back({static_cast<unsigned>(c), CPU_TYPES[(s + c) % 3], share(s + c)});
        }
        if (layout == Layout::zvm) {
            // Weights, memory sizes and caps that differ from guest to guest:
            // every third guest is capped.
            GuestSpec &g = system.guest;
            g.weight_cur = 100 * static_cast<uint64_t>(1 + s % 3);
            g.mem_max_kib = 1048576 * static_cast<uint64_t>(1 + s % 4);
            g.mem_share_kib = g.mem_max_kib / 4;
            g.capped = s % 3 == 2;
        }
        d.systems.push_back(std::move(system));
    }
    apply_caps(d);
    return d;
}

bool parse_description(const std::string &text, Description *out, std::string *error) {
    Description d;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        raw = raw.substr(0, raw.find('#'));
        std::istringstream words(raw);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        bool guest_line = false;
        if (!parse_guest_line(w, d, &guest_line, error)) {
            *error = where + *error;
            return false;
        }
        if (guest_line) {
            continue;
        }
        if (w[0] == "layout" && w.size() == 2) {
            if (!parse_layout(w[1], &d.layout)) {
                *error = where + "layout is lpar, lpar-local or zvm";
                return false;
            }
        } else if (w[0] == "online-time" && w.size() == 2 && (w[1] == "yes" || w[1] == "no")) {
            d.online_time = w[1] == "yes";
        } else if (w[0] == "refresh-error" && w.size() == 2) {
            if (!parse_refresh_error(w[1], &d.refresh_error)) {
                *error = where + "refresh-error is ENOSYS, ENOMEM, EACCES or none";
                return false;
            }
        } else if (w[0] == "system" && w.size() == 2) {
            d.systems.push_back({w[1], {}, {}});
        } else if (w[0] == "cpu" && (w.size() == 4 || w.size() == 5)) {
            CpuSpec cpu;
            cpu.type = w[2];
            double management = 0;
            if (!parse_address(w[1], &cpu.address) || !parse_share(w[3], &cpu.busy) ||
                (w.size() == 5 && !parse_share(w[4], &management))) {
                *error = where + "cpu ADDRESS TYPE BUSY [MANAGEMENT], shares from 0 to 1";
                return false;
            }
            if (w.size() == 5) {
                cpu.management = management;
            }
            (d.systems.empty() ? d.cpus : d.systems.back().cpus).push_back(cpu);
        } else {
            *error = where + "unknown line '" + raw + "'";
            return false;
        }
    }
    if (!check_description(d, error)) {
        return false;
    }
    apply_caps(d);
    *out = std::move(d);
    return true;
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
    std::vector<Entry> entries;
    if (type_first) {
        parts.hyp.append_to(entries);
    }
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
