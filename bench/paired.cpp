// SPDX-License-Identifier: MIT
// The readers in rounds, each round a batch of snapshots by each reader in
// turn (the order rotating) and a batch of each one's mount table read,
// timed in processor time. A batch lasts about 0.2 s, long enough for a
// reader to run warm as in a loop of its own. Ratios are taken within each
// round, so load that comes and goes on the machine touches both sides of a
// ratio alike; the medians over the rounds count.
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <benchmark/benchmark.h>

#include "bench.h"

namespace bench {

namespace {

constexpr double BATCH_NANOSECONDS = 200e6;

double processor_nanoseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs of work that last about a batch, from the time of one run.
long batch_for(const std::function<void()> &work) {
    const double start = processor_nanoseconds();
    work();
    const double one = processor_nanoseconds() - start;
    return std::max(1L, static_cast<long>(BATCH_NANOSECONDS / std::max(one, 1.0)));
}

// The processor time of one run of work, over a batch.
double time_batch(const std::function<void()> &work, long batch) {
    const double start = processor_nanoseconds();
    for (long i = 0; i < batch; ++i) {
        work();
    }
    return (processor_nanoseconds() - start) / static_cast<double>(batch);
}

} // namespace

Paired measure_paired(const std::string &root) {
    std::array<std::function<void()>, READER_COUNT> snapshot;
    for (size_t i = 0; i < READERS.size(); ++i) {
        snapshot[i] = [reader = READERS[i], &root] { (void)run_once(reader, root); };
    }
    const std::function<void()> mount_library = [] {
        benchmark::DoNotOptimize(get_hypervisor_rootpath());
    };
    const std::function<void()> mount_floor = [] {
        benchmark::DoNotOptimize(floor_is_mount_point("/"));
    };
    const long batch = batch_for(snapshot[0]);
    const long mount_batch = batch_for(mount_library);

    std::array<std::vector<double>, READER_COUNT> times;
    std::vector<double> mount_library_times;
    std::vector<double> mount_floor_times;
    std::vector<double> versus_floor;
    std::vector<double> versus_limit;
    std::vector<double> versus_filesystem;
    for (long round = 0; round < options().rounds; ++round) {
        std::array<double, READER_COUNT> took{};
        for (size_t turn = 0; turn < READERS.size(); ++turn) {
            const size_t reader = (turn + static_cast<size_t>(round)) % READERS.size();
            took[reader] = time_batch(snapshot[reader], batch);
            times[reader].push_back(took[reader]);
        }
        const double library_read = time_batch(mount_library, mount_batch);
        const double floor_read = time_batch(mount_floor, mount_batch);
        mount_library_times.push_back(library_read);
        mount_floor_times.push_back(floor_read);
        versus_floor.push_back(took[0] / took[1]);
        versus_limit.push_back(took[0] / took[2]);
        versus_filesystem.push_back(took[0] / took[3]);
    }
    Paired paired;
    for (size_t i = 0; i < times.size(); ++i) {
        paired.nanoseconds[i] = median(times[i]);
    }
    paired.versus_floor = median(versus_floor);
    paired.versus_limit = median(versus_limit);
    paired.versus_filesystem = median(versus_filesystem);
    paired.mount_library = median(mount_library_times);
    paired.mount_floor = median(mount_floor_times);
    return paired;
}

double measure_namespaces(const std::string &root, int first, int second) {
    const std::function<void()> snapshot = [&root] { (void)run_once(Reader::library, root); };
    const std::array<int, 2> namespaces{first, second};
    if (!enter_mount_namespace(second)) {
        return NAN;
    }
    const long batch = batch_for(snapshot);
    std::vector<double> ratios;
    for (long round = 0; round < options().rounds; ++round) {
        std::array<double, 2> took{};
        for (size_t turn = 0; turn < namespaces.size(); ++turn) {
            const size_t which = (turn + static_cast<size_t>(round)) % namespaces.size();
            if (!enter_mount_namespace(namespaces[which])) {
                return NAN;
            }
            took[which] = time_batch(snapshot, batch);
        }
        ratios.push_back(took[1] / took[0]);
    }
    return enter_mount_namespace(second) ? median(ratios) : NAN;
}

std::vector<double> measure_flatness(const std::vector<FlatTree> &trees) {
    std::vector<std::function<void()>> snapshot;
    std::vector<long> batches;
    for (const FlatTree &tree : trees) {
        snapshot.emplace_back([&root = tree.root] { (void)run_once(Reader::library, root); });
        batches.push_back(batch_for(snapshot.back()));
    }
    std::vector<std::vector<double>> relative(trees.size());
    for (long round = 0; round < options().rounds; ++round) {
        std::vector<double> per_cpu(trees.size());
        double mean = 0;
        for (size_t i = 0; i < trees.size(); ++i) {
            per_cpu[i] = time_batch(snapshot[i], batches[i]) / static_cast<double>(trees[i].cpus);
            mean += per_cpu[i] / static_cast<double>(trees.size());
        }
        for (size_t i = 0; i < trees.size(); ++i) {
            relative[i].push_back(per_cpu[i] / mean);
        }
    }
    std::vector<double> medians;
    for (const std::vector<double> &values : relative) {
        medians.push_back(median(values));
    }
    return medians;
}

} // namespace bench
