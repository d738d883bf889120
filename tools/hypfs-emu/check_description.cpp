// SPDX-License-Identifier: MIT
// Which descriptions the emulator takes: names, addresses, types and
// shares as the kernel's trees could hold them.
#include <string>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

// The longest partition or guest name.
constexpr size_t NAME_LIMIT = 8;

} // namespace

// Stops at the first rule broken, with its message in error, which must not be null; on success
// error is left alone. The hypervisor's CPUs come first, then each system in order.
bool check_description(const Description &d, std::string *error) {
    auto check_cpus = [error](const std::vector<CpuSpec> &cpus, const std::string &where) {
        for (size_t i = 0; i < cpus.size(); ++i) {
            // Compares with the earlier CPUs of the same list only, so address 0 may appear at the
            // root and again in each system.
            for (size_t j = 0; j < i; ++j) {
                if (cpus[i].address == cpus[j].address) {
                    *error = where + ": CPU address " + std::to_string(cpus[i].address) + " twice";
                    return false;
                }
            }
            const std::string &type = cpus[i].type;
            if (type.empty() || type.size() > 16 || type.find_first_of("/\n ") != type.npos) {
                *error = where + ": bad CPU type '" + type + "'";
                return false;
            }
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too.
            if (!(cpus[i].busy >= 0 && cpus[i].busy <= 1)) {
                *error = where + ": busy share outside 0..1";
                return false;
            }
        }
        return true;
    };
    if (!check_cpus(d.cpus, "root")) {
        return false;
    }
    // The other layouts may come without systems.
    if (d.systems.empty() && d.layout == Layout::lpar_local) {
        *error = "an LPAR without global authority needs its own partition";
        return false;
    }
    for (size_t i = 0; i < d.systems.size(); ++i) {
        const std::string &name = d.systems[i].name;
        // The test for an empty name comes first, because name[0] and back() need a character. A
        // blank inside a name passes, one at its end does not.
        if (name.empty() || name.size() > NAME_LIMIT || name.find_first_of("/\n") != name.npos ||
            name[0] == '.' || name.back() == ' ') {
            *error =
                "bad system name '" + name + "' (1 to 8 characters, no '/', no trailing blank)";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (d.systems[j].name == name) {
                *error = "system " + name + " twice";
                return false;
            }
        }
        // The system's name opens the message, as in "LP01: CPU address 3 twice".
        if (!check_cpus(d.systems[i].cpus, name)) {
            return false;
        }
        const GuestSpec &g = d.systems[i].guest;
        // Equal bounds are accepted. Weights 100, 100, 100 pass, while MIN 100 with CURRENT 50
        // fails; MIN above MAX cannot pass, since CURRENT has to lie between them.
        if (g.mem_min_kib > g.mem_max_kib || g.weight_min > g.weight_cur ||
            g.weight_cur > g.weight_max) {
            *error = name + ": memory MIN above MAX, or weight CURRENT outside MIN..MAX";
            return false;
        }
    }
    return true;
}

} // namespace hypfs_emu
