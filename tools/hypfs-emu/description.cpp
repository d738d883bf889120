// SPDX-License-Identifier: MIT
// The descriptions of the trees the emulator serves: made from the layout
// options and read from a description file (check_description.cpp checks
// them).
#include <errno.h>

#include <sstream>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

const char *const CPU_TYPES[] = {"CP", "IFL", "ZIIP"};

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

} // namespace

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

namespace {

// The words of a line, split at blanks.
std::vector<std::string> words_of(const std::string &line) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) {
        w.push_back(word);
    }
    return w;
}

// A line "cpu ADDRESS TYPE BUSY [MANAGEMENT]", added to the last system or,
// before any, to the hypervisor. False where a word is malformed.
bool parse_cpu_line(const std::vector<std::string> &w, Description &d) {
    CpuSpec cpu;
    cpu.type = w[2];
    double management = 0;
    if (!parse_address(w[1], &cpu.address) || !parse_share(w[3], &cpu.busy) ||
        (w.size() == 5 && !parse_share(w[4], &management))) {
        return false;
    }
    if (w.size() == 5) {
        cpu.management = management;
    }
    (d.systems.empty() ? d.cpus : d.systems.back().cpus).push_back(cpu);
    return true;
}

} // namespace

bool parse_description(const std::string &text, Description *out, std::string *error) {
    Description d;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        raw = raw.substr(0, raw.find('#'));
        const std::vector<std::string> w = words_of(raw);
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
            if (!parse_cpu_line(w, d)) {
                *error = where + "cpu ADDRESS TYPE BUSY [MANAGEMENT], shares from 0 to 1";
                return false;
            }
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

} // namespace hypfs_emu
