// SPDX-License-Identifier: MIT
// How the emulator's z/VM guests advance: CPU time at the guest's busy
// share of its online time over its vCPUs, capped guests held to their
// share, samples whose parts add up to the total and grow, memory use
// moving between its bounds. Read from the trees the refreshes build, and
// through the z/VM guest call from a mounted emulator.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu_support.h"
#include "hypfs_emu.h"
#include "support/zvm_tree.h"

namespace {

using hypfs_emu::Layout;

constexpr int64_t SECOND = 1000000;

// Two guests of two vCPUs and one capped guest that wants more than its
// share: four hypervisor CPUs, weights 100 + 100 + 200, so the capped one
// may use 4 * 200 / 400 = 2 CPUs and wants 2.6.
const char *const DESCRIPTION = R"(layout zvm
cpu 0 CP 0.5
cpu 1 CP 0.5
cpu 2 CP 0.5
cpu 3 CP 0.5
system LINUX01
cpu 0 IFL 0.30
cpu 1 IFL 0.30
memory 262144 2097152 524288
system LINUX02
cpu 0 IFL 0.75
cpu 1 IFL 0.25
weight 10 1000 100
dedicated yes
system CAPPED
cpu 0 IFL 0.65
cpu 1 IFL 0.65
cpu 2 IFL 0.65
cpu 3 IFL 0.65
weight 10 1000 200
capped yes
)";

// The numbers of a tree, by path.
std::map<std::string, uint64_t> values_at(const hypfs_emu::Description &d, int64_t elapsed_us) {
    std::map<std::string, uint64_t> values;
    for (const hypfs_emu::Entry &entry : hypfs_emu::build_tree(d, 1, elapsed_us, false)) {
        if (!entry.directory && entry.path != "hyp/type") {
            values[entry.path] = strtoull(entry.text.c_str(), nullptr, 10);
        }
    }
    return values;
}

const char *const GUESTS[] = {"LINUX01", "LINUX02", "CAPPED"};
const char *const PARTS[] = {"cpu_using", "cpu_delay", "mem_delay", "idle", "other"};

TEST(EmuZvmModel, CpuTimeRunsAtTheBusyShareOverTheVcpusAndACapHoldsIt) {
    const hypfs_emu::Description d = emu_test::parsed(DESCRIPTION);
    const auto before = values_at(d, hypfs_emu::UPTIME_AT_MOUNT_US);
    const auto after = values_at(d, hypfs_emu::UPTIME_AT_MOUNT_US + 60 * SECOND);
    const std::map<std::string, double> rates = {
        {"LINUX01", 0.6}, {"LINUX02", 1.0}, {"CAPPED", 2.0}};
    for (const auto &[guest, rate] : rates) {
        const std::string at = "systems/" + guest;
        const double online =
            static_cast<double>(after.at(at + "/onlinetime_us") - before.at(at + "/onlinetime_us"));
        const double used = static_cast<double>(after.at(at + "/cpus/cputime_us") -
                                                before.at(at + "/cpus/cputime_us"));
        EXPECT_EQ(online, 60.0 * SECOND) << guest;
        EXPECT_NEAR(used / online, rate, 1e-6) << guest;
    }
    EXPECT_EQ(after.at("systems/CAPPED/cpus/capped"), 1U);
    EXPECT_EQ(after.at("systems/LINUX01/cpus/capped"), 0U);
    EXPECT_EQ(after.at("systems/LINUX02/cpus/dedicated"), 1U);
    EXPECT_EQ(after.at("systems/LINUX02/cpus/weight_cur"), 100U);
    EXPECT_EQ(after.at("systems/CAPPED/cpus/count"), 4U);
    EXPECT_EQ(after.at("cpus/count"), 4U);
}

// Refreshes a second apart for a quarter of an hour: each part of the
// samples never falls, the total is their sum and grows every time, and the
// capped guest's wish beyond its share shows as CPU delay.
TEST(EmuZvmModel, SamplesAddUpAndGrowWithEveryRefresh) {
    const hypfs_emu::Description d = emu_test::parsed(DESCRIPTION);
    std::map<std::string, uint64_t> last = values_at(d, hypfs_emu::UPTIME_AT_MOUNT_US);
    for (int64_t step = 1; step <= 900; ++step) {
        const auto now = values_at(d, hypfs_emu::UPTIME_AT_MOUNT_US + step * SECOND);
        for (const char *guest : GUESTS) {
            const std::string at = std::string("systems/") + guest + "/samples/";
            uint64_t sum = 0;
            for (const char *part : PARTS) {
                sum += now.at(at + part);
                ASSERT_GE(now.at(at + part), last.at(at + part)) << guest << " " << part;
            }
            ASSERT_EQ(sum, now.at(at + "total")) << guest;
            ASSERT_GT(now.at(at + "total"), last.at(at + "total")) << guest;
        }
        last = now;
    }
    const double total = static_cast<double>(last.at("systems/CAPPED/samples/total"));
    EXPECT_GT(static_cast<double>(last.at("systems/CAPPED/samples/cpu_delay")) / total, 0.1);
    EXPECT_LT(static_cast<double>(last.at("systems/LINUX01/samples/cpu_delay")) / total, 0.05);
}

TEST(EmuZvmModel, MemoryUseMovesBetweenItsBounds) {
    const hypfs_emu::Description d = emu_test::parsed(DESCRIPTION);
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    for (int64_t step = 0; step < 120; ++step) {
        const auto now = values_at(d, hypfs_emu::UPTIME_AT_MOUNT_US + step * 10 * SECOND);
        const uint64_t used = now.at("systems/LINUX01/mem/used_KiB");
        ASSERT_GE(used, 262144U);
        ASSERT_LE(used, 2097152U);
        EXPECT_EQ(now.at("systems/LINUX01/mem/share_KiB"), 524288U);
        lowest = std::min(lowest, used);
        highest = std::max(highest, used);
    }
    // A whole period: use comes near both bounds.
    EXPECT_LT(lowest, 262144U + 20000);
    EXPECT_GT(highest, 2097152U - 20000);
}

TEST(EmuZvmModel, GuestLinesOutsideTheirPlaceOrRangeAreRefused) {
    hypfs_emu::Description d;
    std::string error;
    for (const char *bad :
         {"layout zvm\nmemory 1 2 3\n", "layout zvm\nsystem A\nmemory 3 2 1\n",
          "layout zvm\nsystem A\nweight 1 10 11\n", "layout zvm\nsystem A\ncapped maybe\n",
          "layout zvm\nsystem A\nmemory 1 2\n", "layout zvm\nsystem A\nweight 1 -2 3\n"}) {
        EXPECT_FALSE(hypfs_emu::parse_description(bad, &d, &error)) << bad;
    }
}

// Two snapshots ten seconds apart on the emulator's clock: each guest's CPU
// time over its online time at its rate, every part of the samples grown
// and adding up, memory use inside its bounds, and the record equal to the
// refresh's tree.
class EmuZvmGuests : public ::testing::Test {
  protected:
    void SetUp() override { emu_test::set_clock(emu_test::BASE_US + SECOND / 3); }
    void TearDown() override { emu_test::use_real_clock(); }
};

TEST_F(EmuZvmGuests, TheGuestCallReadsThemAdvancingAtTheirRates) {
    hypfs_emu::Options options;
    options.description = emu_test::parsed(DESCRIPTION);
    EMU_MOUNT_OR_SKIP(mounted, options);
    std::vector<zvm_tree::Record> records;
    for (int i = 0; i < 2; ++i) {
        emu_test::advance_clock(i == 0 ? SECOND : 10 * SECOND);
        records.emplace_back(get_zvm_info(mounted->path().c_str()));
        ASSERT_NE(records.back(), nullptr) << strerrorname_np(errno);
        EXPECT_EQ(records.back()->stamp, emu_test::clock_now() / SECOND);
    }
    EXPECT_STREQ(records[1]->type, "z/VM Hypervisor");
    EXPECT_EQ(records[1]->cpu_count, 4);
    ASSERT_EQ(records[1]->guest_count, 3);
    const std::map<std::string, double> rates = {
        {"LINUX01", 0.6}, {"LINUX02", 1.0}, {"CAPPED", 2.0}};
    for (int32_t g = 0; g < 3; ++g) {
        const zvm_guest_record &was = records[0]->guests[g];
        const zvm_guest_record &now = records[1]->guests[g];
        ASSERT_STREQ(was.name, now.name);
        EXPECT_EQ(now.incomplete, 0) << now.name;
        const double online = static_cast<double>(now.onlinetime_us - was.onlinetime_us);
        EXPECT_EQ(online, 10.0 * SECOND) << now.name;
        EXPECT_NEAR(static_cast<double>(now.cputime_us - was.cputime_us) / online,
                    rates.at(now.name), 1e-6)
            << now.name;
        EXPECT_GT(now.samples_total, was.samples_total) << now.name;
        EXPECT_GE(now.samples_idle, was.samples_idle) << now.name;
        EXPECT_EQ(now.samples_cpu_using + now.samples_cpu_delay + now.samples_mem_delay +
                      now.samples_idle + now.samples_other,
                  now.samples_total)
            << now.name;
        EXPECT_GE(now.mem_used_kib, now.mem_min_kib) << now.name;
        EXPECT_LE(now.mem_used_kib, now.mem_max_kib) << now.name;
    }
}

} // namespace
