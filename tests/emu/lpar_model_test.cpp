// SPDX-License-Identifier: MIT
// How the emulator's LPAR CPUs advance: management time at a share of its
// own where the description gives one, a reload that changes it going on
// from where the counter was, and a capped partition held to its weight's
// share of the physical CPUs of each of its types.
#include <stdlib.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "emu_support.h"
#include "hypfs_emu.h"

namespace {

using emu_test::parsed;

constexpr int64_t SECOND = 1000000;
constexpr int64_t START = hypfs_emu::UPTIME_AT_MOUNT_US;

// Two physical CPs and one IFL. CAPPED (weight 100) wants 1.8 CPs of them
// and 0.6 IFL; OTHER (weight 300) 0.5 CP and manages its CP at 15%.
const char *const DESCRIPTION = R"(layout lpar
cpu 0 CP 0.5
cpu 1 CP 0.5 0.02
cpu 2 IFL 0.5
system CAPPED
cpu 0 CP 0.9
cpu 1 CP 0.9
cpu 2 IFL 0.6
capped yes
system OTHER
cpu 0 CP 0.5 0.15
weight 1 1000 300
)";

// The numbers of a tree, by path.
std::map<std::string, double> values_at(const hypfs_emu::Description &d, int64_t elapsed_us) {
    std::map<std::string, double> values;
    for (const hypfs_emu::Entry &entry : hypfs_emu::build_tree(d, 1, elapsed_us, false)) {
        if (!entry.directory && entry.path != "hyp/type" && entry.path.ends_with("time")) {
            values[entry.path] = strtod(entry.text.c_str(), nullptr);
        }
    }
    return values;
}

// Each counter's rate over the minute after elapsed_us, per second.
std::map<std::string, double> rates_at(const hypfs_emu::Description &d, int64_t elapsed_us) {
    const auto before = values_at(d, elapsed_us);
    const auto after = values_at(d, elapsed_us + 60 * SECOND);
    std::map<std::string, double> rates;
    for (const auto &[path, value] : after) {
        rates[path] = (value - before.at(path)) / (60.0 * SECOND);
    }
    return rates;
}

TEST(EmuLparModel, ManagementRunsAtItsShareOrAFiftiethOfTheBusyTime) {
    const auto rates = rates_at(parsed(DESCRIPTION), START);
    const std::map<std::string, double> management = {
        {"cpus/0/mgmtime", 0.01},
        {"cpus/1/mgmtime", 0.02},
        {"systems/OTHER/cpus/0/mgmtime", 0.15},
        {"systems/OTHER/cpus/0/cputime", 0.5},
    };
    for (const auto &[path, rate] : management) {
        EXPECT_NEAR(rates.at(path), rate, 1e-9) << path;
    }
}

TEST(EmuLparModel, ACappedPartitionIsHeldToItsWeightsShareOfEachType) {
    // Of the two CPs, CAPPED's weight gives it 2 * 100 / 400 = 0.5; of the
    // one IFL, which no other partition has, all of it.
    const auto rates = rates_at(parsed(DESCRIPTION), START);
    const std::map<std::string, double> busy = {
        {"systems/CAPPED/cpus/0/cputime", 0.25},
        {"systems/CAPPED/cpus/1/cputime", 0.25},
        {"systems/CAPPED/cpus/2/cputime", 0.6},
        {"systems/OTHER/cpus/0/cputime", 0.5},
    };
    for (const auto &[path, rate] : busy) {
        EXPECT_NEAR(rates.at(path), rate, 1e-9) << path;
    }
}

TEST(EmuLparModel, AReloadOfTheSharesGoesOnFromTheCounters) {
    // OTHER's CP busier and managed at 1%, the physical CP 1 at a fiftieth
    // of its busy time: the counters go on from their values at the
    // reload, at the new rates.
    const hypfs_emu::Description before = parsed(DESCRIPTION);
    std::string text = DESCRIPTION;
    text.replace(text.find("cpu 1 CP 0.5 0.02"), 17, "cpu 1 CP 0.5");
    text.replace(text.find("cpu 0 CP 0.5 0.15"), 17, "cpu 0 CP 0.8 0.01");
    hypfs_emu::Description after = parsed(text);
    const int64_t reload = START + 600 * SECOND;
    std::string error;
    ASSERT_TRUE(hypfs_emu::carry_counters(before, &after, reload, &error)) << error;
    const auto was = values_at(before, reload);
    const auto now = values_at(after, reload);
    for (const auto &[path, value] : was) {
        EXPECT_NEAR(now.at(path), value, 1) << path;
    }
    const auto rates = rates_at(after, reload);
    EXPECT_NEAR(rates.at("cpus/1/mgmtime"), 0.01, 1e-9);
    EXPECT_NEAR(rates.at("systems/OTHER/cpus/0/mgmtime"), 0.01, 1e-9);
    EXPECT_NEAR(rates.at("systems/OTHER/cpus/0/cputime"), 0.8, 1e-9);
}

TEST(EmuLparModel, AManagementShareOutsideItsRangeIsRefused) {
    for (const char *bad : {"layout lpar\ncpu 0 CP 0.5 1.5\n", "layout lpar\ncpu 0 CP 0.5 x\n",
                            "layout lpar\ncpu 0 CP 0.5 0.1 0.2\n"}) {
        hypfs_emu::Description d;
        std::string error;
        EXPECT_FALSE(hypfs_emu::parse_description(bad, &d, &error)) << bad;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

} // namespace
