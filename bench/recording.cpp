// SPDX-License-Identifier: MIT
// Figures of recordings (docs/RECORDING.md): the bytes a snapshot of a
// generated tree takes in a recording, plain and compressed, and what a
// replay pays per refresh: reading the line into its view (every replay),
// and the files that the emulator serves from it. Prints a Markdown table;
// bench/recording-figures.sh pastes it into the document.
//
//   varnok_recording_bench [SYSTEMS CPUS SNAPSHOTS DIR]   (default 100 32 60 /tmp)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recorded_entries.h"
#include "recording_reader.h"
#include "recording_writer.h"

namespace {

using namespace varnok::tool;
using Clock = std::chrono::steady_clock;

struct Shape {
    int systems = 100;
    int cpus = 32;
    int snapshots = 60;
};

// A CPU below the level at index, with its counters.
void add_cpu_of(View &view, int level, int number, uint64_t mgmtime, uint64_t cputime,
                uint64_t onlinetime) {
    Node &cpu = view.nodes[static_cast<size_t>(add_cpu(view, level, std::to_string(number)))];
    cpu.text = number % 4 == 3 ? "IFL" : "CP";
    cpu[FieldId::type] = {0, Value::State::text};
    cpu[FieldId::level] = view.node(level)[FieldId::level];
    cpu[FieldId::mgmtime] = Value::of_counter(mgmtime);
    cpu[FieldId::cputime] = Value::of_counter(cputime);
    cpu[FieldId::onlinetime] = Value::of_counter(onlinetime);
}

// The view of an LPAR hypervisor as the library's tree gives it, its
// counters at `second` seconds after an hour of uptime, each CPU busy a
// share of its own, varying a little from second to second.
View make_view(const Shape &shape, int second, std::minstd_rand &random) {
    View view;
    view.stamp = 1798000000 + second;
    const int top = add_top(view, Place::top, "LPAR Hypervisor");
    Node &root = view.nodes.front();
    root[FieldId::level] = Value::of_count(LEVEL_HYPERVISOR);
    root[FieldId::epoch] = Value::of_stamp(view.stamp);
    root[FieldId::cpus] = Value::of_count(shape.cpus);
    root[FieldId::systems] = Value::of_count(shape.systems);
    const uint64_t online = (3600ULL + static_cast<uint64_t>(second)) * 1000000;
    for (int i = 0; i < shape.cpus; ++i) {
        add_cpu_of(view, top, i, online / 50 + random() % 1000, UINT64_MAX, UINT64_MAX);
    }
    for (int s = 0; s < shape.systems; ++s) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "LP%04d", s);
        const int system = add_system(view, top, name);
        Node &level = view.nodes[static_cast<size_t>(system)];
        level[FieldId::level] = Value::of_count(LEVEL_SYSTEM);
        level[FieldId::cpus] = Value::of_count(shape.cpus);
        level[FieldId::systems] = Value::of_count(-1);
        for (int i = 0; i < shape.cpus; ++i) {
            const uint64_t share = 10 + static_cast<uint64_t>((s * 7 + i * 13) % 80);
            const uint64_t cputime = online / 100 * share + random() % 1000000;
            add_cpu_of(view, system, i, cputime / 200, cputime, online);
        }
    }
    return view;
}

double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures {
    double bytes_per_snapshot = 0;
    double write_us = 0;  // per snapshot line, written and synced
    double read_us = 0;   // per line, when the whole file is read and checked
    double replay_us = 0; // one line read into its view
    double serve_us = 0;  // its files for the emulator
};

Figures measure(const Shape &shape, const std::string &path) {
    Figures figures;
    std::string error;
    std::minstd_rand random(1);
    (void)unlink(path.c_str());
    {
        std::string said;
        auto writer = RecordingWriter::open(path, "varnok_recording_bench", &said, &error);
        std::vector<double> writes;
        for (int second = 0; second < shape.snapshots && writer; ++second) {
            const View view = make_view(shape, second, random);
            const Clock::time_point start = Clock::now();
            (void)writer->write_snapshot(view, &error);
            writes.push_back(microseconds_since(start));
        }
        figures.write_us = median(writes);
        if (!writer || !writer->close(&error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            std::exit(EXIT_FAILURE);
        }
    }
    struct stat status {};
    (void)stat(path.c_str(), &status);
    figures.bytes_per_snapshot = static_cast<double>(status.st_size) / shape.snapshots;
    const Clock::time_point start = Clock::now();
    const std::optional<Recording> recording = read_recording(path, &error);
    figures.read_us = microseconds_since(start) / shape.snapshots;
    if (!recording || recording->entries.size() != static_cast<size_t>(shape.snapshots)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        std::exit(EXIT_FAILURE);
    }
    std::vector<double> replays;
    std::vector<double> serves;
    std::vector<hypfs_emu::Entry> entries;
    for (size_t i = 0; i < recording->entries.size(); ++i) {
        Clock::time_point begin = Clock::now();
        const std::optional<View> snapshot = recording->snapshot(i);
        replays.push_back(microseconds_since(begin));
        begin = Clock::now();
        (void)hypfs_emu::recorded_entries(*snapshot, &entries, &error);
        serves.push_back(microseconds_since(begin));
    }
    figures.replay_us = median(replays);
    figures.serve_us = median(serves);
    return figures;
}

void print_row(const char *name, const Figures &figures) {
    std::printf("| %s | %.0f | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n", name,
                figures.bytes_per_snapshot, figures.write_us / 1000, figures.read_us / 1000,
                figures.replay_us / 1000, figures.serve_us / 1000);
}

} // namespace

int main(int argc, char **argv) {
    Shape shape;
    std::string dir = "/tmp";
    if (argc == 5) {
        shape = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
        dir = argv[4];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [SYSTEMS CPUS SNAPSHOTS DIR]\n", argv[0]);
        return 2;
    }
    std::printf("%d snapshots of a %d×%d tree (%d CPUs), counters moving on by a second "
                "each:\n\n",
                shape.snapshots, shape.systems, shape.cpus, (shape.systems + 1) * shape.cpus);
    std::printf("| File | Bytes per snapshot | Write a line | Read and check a line | "
                "Read a line into its view (a replay's refresh) | The emulator's files of it |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const std::string base = dir + "/varnok-recording-bench." + std::to_string(getpid());
    for (const char *suffix : {".jsonl", ".jsonl.gz", ".jsonl.zst"}) {
        const std::string path = base + suffix;
        print_row(suffix, measure(shape, path));
        (void)unlink(path.c_str());
    }
    return 0;
}
