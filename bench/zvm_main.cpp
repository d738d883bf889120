// SPDX-License-Identifier: MIT
// The z/VM guest snapshot against the floor reader of the same files, on
// generated trees of 100 and 1000 guests, registered with Google Benchmark;
// then a summary: each reader's time per snapshot and per guest, their
// ratio, and the cost of a guest beyond the first hundred (the difference of
// the two trees over their 900 guests). Both readers must give the same
// record, or comparing them says nothing.
//   varnok_zvm_bench [--benchmark_...]
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench.h"
#include "zvm_bench.h"

// The trees carry one fixed stamp; the clock check reads this clock.
extern "C" time_t __wrap_time(time_t *out) {
    if (out != nullptr) {
        *out = zvm_bench::STAMP;
    }
    return zvm_bench::STAMP;
}

namespace zvm_bench {

namespace {

constexpr int SIZES[] = {100, 1000};

struct Trees {
    std::map<int, std::string> roots;
    ~Trees() {
        for (const auto &[guests, root] : roots) {
            bench::remove_tree(root);
        }
    }
};
Trees trees;

// Whether both readers give the same record of the tree.
bool same_records(const std::string &root) {
    zvm_record *library = get_zvm_info(root.c_str());
    zvm_record *floor = floor_snapshot(root.c_str());
    bool same = library != nullptr && floor != nullptr &&
                library->guest_count == floor->guest_count &&
                library->cpu_count == floor->cpu_count && library->stamp == floor->stamp &&
                strcmp(library->type, floor->type) == 0;
    for (int32_t i = 0; same && i < library->guest_count; ++i) {
        same = memcmp(&library->guests[i], &floor->guests[i], sizeof(zvm_guest_record)) == 0;
    }
    release_zvm_info(library);
    release_zvm_info(floor);
    return same;
}

const std::string &tree(int guests) {
    auto found = trees.roots.find(guests);
    if (found == trees.roots.end()) {
        found =
            trees.roots
                .emplace(guests,
                         generate_tree(bench::find_tmpfs().empty() ? "/tmp" : bench::find_tmpfs(),
                                       guests))
                .first;
        if (!same_records(found->second)) {
            fprintf(stderr, "the library and the floor read different records of %d guests\n",
                    guests);
            exit(1);
        }
    }
    return found->second;
}

using Take = zvm_record *(*)(const char *);

void measure(benchmark::State &state, Take take, int guests) {
    const std::string &root = tree(guests);
    for (auto _ : state) {
        zvm_record *record = take(root.c_str());
        if (record == nullptr) {
            state.SkipWithError("no snapshot");
            break;
        }
        release_zvm_info(record);
    }
    state.counters["per_guest"] = benchmark::Counter(
        guests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Microseconds of processor time per snapshot: the median of rounds, each
// a batch of the two readers in turn, so that a load that comes and goes
// touches both alike.
struct Round {
    double library = 0;
    double floor = 0;
};

double cpu_us() {
    timespec now{};
    (void)clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double batch(Take take, const std::string &root, int times) {
    const double start = cpu_us();
    for (int i = 0; i < times; ++i) {
        release_zvm_info(take(root.c_str()));
    }
    return (cpu_us() - start) / times;
}

Round paired(int guests) {
    const std::string &root = tree(guests);
    const int times = std::max(2000 / guests, 3);
    std::vector<double> library;
    std::vector<double> floor;
    for (int round = 0; round < 7; ++round) {
        library.push_back(batch(get_zvm_info, root, times));
        floor.push_back(batch(floor_snapshot, root, times));
    }
    std::sort(library.begin(), library.end());
    std::sort(floor.begin(), floor.end());
    return {library[library.size() / 2], floor[floor.size() / 2]};
}

void summary() {
    std::map<int, Round> rounds;
    for (const int guests : SIZES) {
        rounds[guests] = paired(guests);
    }
    printf("\nz/VM guest snapshot, processor time, medians of 7 paired rounds:\n");
    printf("%8s %14s %14s %8s %14s %14s\n", "guests", "library us", "floor us", "ratio",
           "library/guest", "floor/guest");
    for (const auto &[guests, round] : rounds) {
        printf("%8d %14.1f %14.1f %8.2f %14.2f %14.2f\n", guests, round.library, round.floor,
               round.library / round.floor, round.library / guests, round.floor / guests);
    }
    const Round &small = rounds.at(SIZES[0]);
    const Round &large = rounds.at(SIZES[1]);
    const double span = SIZES[1] - SIZES[0];
    printf("cost of a guest beyond the first %d: library %.2f us, floor %.2f us\n", SIZES[0],
           (large.library - small.library) / span, (large.floor - small.floor) / span);
}

} // namespace

} // namespace zvm_bench

int main(int argc, char **argv) {
    using namespace zvm_bench;
    for (const int guests : SIZES) {
        const std::string size = std::to_string(guests);
        benchmark::RegisterBenchmark(("zvm_library/" + size).c_str(), [guests](
                                                                          benchmark::State &state) {
            measure(state, get_zvm_info, guests);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("zvm_floor/" + size).c_str(), [guests](
                                                                        benchmark::State &state) {
            measure(state, floor_snapshot, guests);
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
