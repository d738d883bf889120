// SPDX-License-Identifier: MIT
// Consistency under load: another thread refreshes whenever the filesystem
// lets it while this one takes snapshots in a loop, with slow refreshes and
// slow requests so that walks and refreshes overlap. Every counter carries
// the generation of the refresh that made it, so a mixed snapshot shows.
//
// VARNOK_EMU_LOAD_SECONDS sets how long it runs (default 10),
// VARNOK_EMU_REFRESH_MS how long a refresh takes at least (default 100),
// VARNOK_EMU_JITTER_MS how much longer at most (default 1000) and
// VARNOK_EMU_REQUEST_US the delay of every request (default 100).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "emu_support.h"

namespace {

using emu_test::Tree;

constexpr int SYSTEMS = 6;
constexpr int CPUS = 4;
constexpr int PHYSICAL = 6;

long setting(const char *name, long fallback) {
    const char *text = getenv(name);
    return text == nullptr || *text == '\0' ? fallback : strtol(text, nullptr, 10);
}

struct Figures {
    long calls = 0;
    long nulls = 0;
    long checked = 0;
    long mixed = 0;
    long wrong_stamp = 0;
    long incomplete = 0;
    long missing_systems = 0;
    long missing_cpus = 0;
    long unreadable = 0;
};

// Classifies one snapshot.
void check(const system_record &root, const hypfs_emu::Emulator &emulator, Figures *figures) {
    ++figures->checked;
    std::set<uint64_t> generations;
    bool missing_systems = root.system_count != SYSTEMS;
    bool missing_cpus = root.cpu_count != PHYSICAL;
    bool unreadable = false;
    auto take = [&](uint64_t value) {
        if (value == UINT64_MAX) {
            unreadable = true;
        } else {
            generations.insert(hypfs_emu::generation_of(value));
        }
    };
    for (int32_t i = 0; i < root.cpu_count; ++i) {
        take(root.cpus[i].mgmtime);
        unreadable = unreadable || strcmp(root.cpus[i].type, "n/a") == 0;
    }
    for (int32_t s = 0; s < root.system_count; ++s) {
        const system_record &system = root.systems[s];
        missing_cpus = missing_cpus || system.cpu_count != CPUS;
        for (int32_t i = 0; i < system.cpu_count; ++i) {
            const cpu_record &cpu = system.cpus[i];
            take(cpu.mgmtime);
            take(cpu.cputime);
            take(cpu.onlinetime);
            unreadable = unreadable || strcmp(cpu.type, "n/a") == 0;
        }
    }
    if (generations.size() > 1) {
        ++figures->mixed;
        ADD_FAILURE() << "a snapshot mixes " << generations.size() << " refreshes, stamp "
                      << root.stamp;
    } else if (generations.size() == 1) {
        const auto refresh = emulator.refresh_of(*generations.begin());
        if (!refresh || refresh->stamp != root.stamp) {
            ++figures->wrong_stamp;
            ADD_FAILURE() << "a snapshot of generation " << *generations.begin()
                          << " carries stamp " << root.stamp << ", the refresh stamped "
                          << (refresh ? refresh->stamp : -1);
        }
    }
    figures->missing_systems += missing_systems ? 1 : 0;
    figures->missing_cpus += missing_cpus ? 1 : 0;
    figures->unreadable += unreadable ? 1 : 0;
    figures->incomplete += missing_systems || missing_cpus || unreadable ? 1 : 0;
}

TEST(EmuLoad, SnapshotsUnderConcurrentRefreshesAreNeverMixedNorIncomplete) {
    emu_test::use_real_clock();
    const long seconds = setting("VARNOK_EMU_LOAD_SECONDS", 10);
    hypfs_emu::Options options;
    options.description =
        hypfs_emu::make_description(hypfs_emu::Layout::lpar, SYSTEMS, CPUS, PHYSICAL, 0.3);
    options.encode_generation = true;
    options.refresh_duration = std::chrono::milliseconds(setting("VARNOK_EMU_REFRESH_MS", 100));
    options.refresh_jitter = std::chrono::milliseconds(setting("VARNOK_EMU_JITTER_MS", 1000));
    options.request_delay = std::chrono::microseconds(setting("VARNOK_EMU_REQUEST_US", 100));
    EMU_MOUNT_OR_SKIP(mounted, options);
    const std::string root = mounted->path();

    std::atomic<bool> stop{false};
    long other_refreshes = 0;
    long other_busy = 0;
    long other_errors = 0;
    std::thread refresher([&] {
        while (!stop.load()) {
            const int error = emu_test::write_update(root);
            (error == 0 ? other_refreshes : error == EBUSY ? other_busy : other_errors) += 1;
            // Pacing of the retries, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // The run lasts its seconds, and longer where a loaded machine let the
    // other thread win every refresh so far: the walk must be checked on
    // some snapshots, however slowly they come.
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    const auto last = start + std::chrono::seconds(6 * seconds);
    const long wanted = 3;
    for (auto now = start; now < end || (figures.checked < wanted && now < last);
         now = std::chrono::steady_clock::now()) {
        ++figures.calls;
        const Tree tree(get_hypervisor_info(root.c_str()));
        if (tree == nullptr) {
            ++figures.nulls;
        } else {
            check(*tree, mounted->emulator(), &figures);
        }
    }
    stop = true;
    refresher.join();

    const hypfs_emu::Stats stats = mounted->emulator().stats();
    printf("load: %ld s, %ld calls, %ld nulls, %ld snapshots checked, %ld mixed, %ld with a "
           "wrong stamp, %ld incomplete (%ld missing systems, %ld missing CPUs, %ld unreadable "
           "values)\n"
           "load: emulator %llu refreshes, %llu busy writes, %llu opens that waited; other "
           "thread %ld refreshes, %ld busy, %ld errors\n",
           seconds, figures.calls, figures.nulls, figures.checked, figures.mixed,
           figures.wrong_stamp, figures.incomplete, figures.missing_systems, figures.missing_cpus,
           figures.unreadable, static_cast<unsigned long long>(stats.refreshes),
           static_cast<unsigned long long>(stats.busy),
           static_cast<unsigned long long>(stats.waited_opens), other_refreshes, other_busy,
           other_errors);
    RecordProperty("calls", static_cast<int>(figures.calls));
    RecordProperty("nulls", static_cast<int>(figures.nulls));
    RecordProperty("checked", static_cast<int>(figures.checked));
    RecordProperty("incomplete", static_cast<int>(figures.incomplete));
    EXPECT_EQ(figures.mixed, 0);
    EXPECT_EQ(figures.wrong_stamp, 0);
    EXPECT_EQ(figures.incomplete, 0);
    EXPECT_EQ(other_errors, 0);
    EXPECT_GT(figures.checked, 0);
}

} // namespace
