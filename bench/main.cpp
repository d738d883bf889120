// SPDX-License-Identifier: MIT
// The benchmark binary: the library's snapshot, the floor and the
// std::filesystem walk on generated trees, and one mount table read by each,
// registered with Google Benchmark; then the summary (summary.cpp): times and
// ratios from paired rounds of the three readers, the system calls per CPU
// (counted in child runs of this binary), the peak heap against the records'
// bytes and the cost of the per-level mount table read. The binary's own
// options are described in options.cpp; the rest are Google Benchmark's.
#include <time.h>

#include <benchmark/benchmark.h>

#include "bench.h"
#include "summary.h"

// The trees carry one fixed stamp; the library's clock check reads this
// clock instead of the wall clock.
extern "C" time_t __wrap_time(time_t *out) {
    if (out != nullptr) {
        *out = bench::STAMP;
    }
    return bench::STAMP;
}

namespace bench {

namespace {

void measure_reader(benchmark::State &state, Reader reader, const Shape &shape) {
    const std::string &root = checked_tree(shape);
    for (auto _ : state) {
        if (!run_once(reader, root)) {
            state.SkipWithError("no snapshot");
            break;
        }
    }
    state.counters["per_cpu"] = benchmark::Counter(static_cast<double>(shape.total_cpus()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void measure_mount_table(benchmark::State &state, Reader reader) {
    for (auto _ : state) {
        if (reader == Reader::library) {
            benchmark::DoNotOptimize(get_hypervisor_rootpath());
        } else {
            benchmark::DoNotOptimize(floor_is_mount_point("/"));
        }
    }
}

void register_benchmarks() {
    for (const Shape &shape : shapes()) {
        for (const Reader reader : READERS) {
            benchmark::RegisterBenchmark(
                (std::string(reader_name(reader)) + "/" + shape.name()).c_str(),
                [reader, shape](benchmark::State &state) { measure_reader(state, reader, shape); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const Reader reader : {Reader::library, Reader::floor}) {
        benchmark::RegisterBenchmark(
            reader == Reader::library ? "mount_table/library" : "mount_table/floor",
            [reader](benchmark::State &state) { measure_mount_table(state, reader); })
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    using namespace bench;
    take_options(argc, argv);
    if (!options().child.empty()) {
        return run_child();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    register_benchmarks();
    Capture capture;
    benchmark::RunSpecifiedBenchmarks(&capture);
    print_summary(capture);
    benchmark::Shutdown();
    return 0;
}
