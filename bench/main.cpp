// SPDX-License-Identifier: MIT
// The benchmark binary: the library's snapshot, the floor and the
// std::filesystem walk on generated trees of four sizes, one mount table
// read by each, then a summary: times and ratios from paired rounds of the
// three readers, the system calls per CPU (counted by perf or strace in child
// runs of this binary), the peak heap against the records' bytes and the
// share of the per-level mount table read.
//
// Own options (the rest are Google Benchmark's):
//   --varnok_dir=DIR      where the trees go (default: /dev/shm or another tmpfs)
//   --varnok_syscalls=0   skip counting the system calls
//   --varnok_keep=1       leave the trees in place, for profiling
//   --varnok_rounds=N     rounds of the paired measurement (default 7)
// and, for the counted child runs only,
//   --varnok_child=READER --varnok_root=ROOT --varnok_times=N
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <benchmark/benchmark.h>

#include "bench.h"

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

constexpr std::array<Shape, 4> SHAPES = {{{1, 4}, {16, 16}, {100, 32}, {1000, 64}}};

enum class Reader { library, floor, filesystem };
constexpr std::array<Reader, 3> READERS = {Reader::library, Reader::floor, Reader::filesystem};

const char *reader_name(Reader reader) {
    switch (reader) {
    case Reader::library:
        return "snapshot";
    case Reader::floor:
        return "floor";
    case Reader::filesystem:
        return "std_filesystem";
    }
    return "?";
}

bool parse_reader(const std::string &name, Reader &reader) {
    for (const Reader candidate : READERS) {
        if (name == reader_name(candidate)) {
            reader = candidate;
            return true;
        }
    }
    return false;
}

// One snapshot taken and released.
bool run_once(Reader reader, const std::string &root) {
    switch (reader) {
    case Reader::library: {
        system_record *record = get_hypervisor_info(root.c_str());
        release_hypervisor_info(record);
        return record != nullptr;
    }
    case Reader::floor: {
        system_record *record = floor_snapshot(root.c_str());
        release_hypervisor_info(record);
        return record != nullptr;
    }
    case Reader::filesystem: {
        WalkedSystem walked;
        return filesystem_snapshot(root, walked);
    }
    }
    return false;
}

struct Options {
    std::string dir;
    bool syscalls = true;
    bool keep = false;
    long rounds = 7;
    std::string child;
    std::string child_root;
    long child_times = 1;
};

Options options;

struct RecordsDeleter {
    void operator()(system_record *record) const { release_hypervisor_info(record); }
};
using Records = std::unique_ptr<system_record, RecordsDeleter>;

// The trees, made on first use, checked, and removed at exit.
class Trees {
  public:
    Trees() = default;
    Trees(const Trees &) = delete;
    Trees &operator=(const Trees &) = delete;
    ~Trees() {
        if (!base_.empty() && !options.keep) {
            remove_tree(base_);
        }
    }

    const std::string &root(const Shape &shape) {
        auto found = roots_.find(shape.name());
        if (found != roots_.end()) {
            return found->second;
        }
        if (base_.empty()) {
            make_base();
        }
        const std::string root = generate_tree(base_, shape);
        check(shape, root);
        return roots_.emplace(shape.name(), root).first->second;
    }

    [[nodiscard]] const std::string &base() const { return base_; }

  private:
    void make_base() {
        std::string parent = options.dir.empty() ? find_tmpfs() : options.dir;
        if (parent.empty()) {
            // The figures then include a disk filesystem's costs; the
            // warning at the end says so.
            parent = "/tmp";
        }
        std::string name = parent + "/varnok-bench.XXXXXX";
        if (mkdtemp(name.data()) == nullptr) {
            fprintf(stderr, "varnok_bench: cannot make a directory below %s: %s\n", parent.c_str(),
                    strerror(errno));
            exit(1);
        }
        base_ = name;
    }

    // Every reader must give the same records, or comparing them says
    // nothing.
    static void check(const Shape &shape, const std::string &root) {
        const Records library(get_hypervisor_info(root.c_str()));
        const Records floor(floor_snapshot(root.c_str()));
        WalkedSystem walked;
        std::string where;
        const char *failed = nullptr;
        if (!library) {
            failed = "the library took no snapshot";
        } else if (library->cpu_count != shape.cpus || library->system_count != shape.systems) {
            failed = "the library's snapshot has the wrong counts";
        } else if (!floor || !same_records(*library, *floor, where)) {
            failed = "the floor's records differ";
        } else if (!filesystem_snapshot(root, walked) || !same_records(*library, walked, where)) {
            failed = "the std::filesystem walk differs";
        }
        if (failed != nullptr) {
            fprintf(stderr, "varnok_bench: %s: %s %s\n", shape.name().c_str(), failed,
                    where.c_str());
            exit(1);
        }
    }

    std::string base_;
    std::map<std::string, std::string> roots_;
};

Trees &trees() {
    static Trees instance;
    return instance;
}

void measure_reader(benchmark::State &state, Reader reader, Shape shape) {
    const std::string &root = trees().root(shape);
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

// The console report, with each benchmark's time kept for the summary: its
// processor time, user and system, which other load on the machine disturbs
// less than the wall clock (the readers never wait: the trees are in memory).
class Capture : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &reports) override {
        for (const Run &run : reports) {
            if (run.error_occurred) {
                continue;
            }
            const double nanoseconds =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            if (run.run_type == Run::RT_Iteration) {
                times_[run.run_name.function_name].push_back(nanoseconds);
            } else if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = nanoseconds;
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // The median of the repetitions, or NAN when the benchmark did not run.
    [[nodiscard]] double nanoseconds(const std::string &name) const {
        const auto median = medians_.find(name);
        if (median != medians_.end()) {
            return median->second;
        }
        const auto found = times_.find(name);
        if (found == times_.end() || found->second.empty()) {
            return NAN;
        }
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

// System calls of the child runs, by name. Counted in the kernel by perf's
// system call tracepoints where they can be read, else by strace -c -f,
// which stops the child at every call and takes much longer.
using SyscallCounts = std::map<std::string, long>;

constexpr std::array<const char *, 10> COUNTED_CALLS = {
    "openat",   "read",       "close", "fcntl", "newfstatat",
    "newfstat", "getdents64", "write", "brk",   "mmap"};

// Runs the command with output to /dev/null; whether it exited with 0.
bool run_quietly(const std::vector<std::string> &command) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::vector<char *> argv;
        for (const std::string &word : command) {
            argv.push_back(const_cast<char *>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool perf_counts_syscalls() {
    static const bool works = run_quietly(
        {"perf", "stat", "-x,", "-o", "/dev/null", "-e", "raw_syscalls:sys_enter", "--", "true"});
    return works;
}

bool count_run(Reader reader, const std::string &root, long times, SyscallCounts &counts) {
    char output[] = "/tmp/varnok-bench-syscalls.XXXXXX";
    const int fd = mkstemp(output);
    if (fd < 0) {
        return false;
    }
    close(fd);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        unlink(output);
        return false;
    }
    self[length] = '\0';
    const bool perf = perf_counts_syscalls();
    std::vector<std::string> command;
    if (perf) {
        std::string events = "raw_syscalls:sys_enter";
        for (const char *call : COUNTED_CALLS) {
            events += std::string(",syscalls:sys_enter_") + call;
        }
        command = {"perf", "stat", "-x,", "-o", output, "-e", events, "--"};
    } else {
        command = {"strace", "-f", "-c", "-o", output, "--"};
    }
    command.insert(command.end(),
                   {self, std::string("--varnok_child=") + reader_name(reader),
                    "--varnok_root=" + root, "--varnok_times=" + std::to_string(times)});
    const bool ran = run_quietly(command);
    std::ifstream report(output);
    std::string line;
    counts.clear();
    while (ran && std::getline(report, line)) {
        if (perf) {
            // "count,unit,event,..."
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, ',');) {
                fields.push_back(field);
            }
            if (fields.size() >= 3 && !fields[0].empty() &&
                isdigit(static_cast<unsigned char>(fields[0][0])) != 0) {
                const std::string &event = fields[2];
                const size_t colon = event.find("sys_enter");
                const std::string name = event == "raw_syscalls:sys_enter"
                                             ? "total"
                                             : event.substr(colon + strlen("sys_enter_"));
                counts[name] = strtol(fields[0].c_str(), nullptr, 10);
            }
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        // "% time, seconds, usecs/call, calls, [errors,] syscall"
        if (words.size() >= 5 && isdigit(static_cast<unsigned char>(words[0][0])) != 0) {
            counts[words.back()] = strtol(words[3].c_str(), nullptr, 10);
        }
    }
    unlink(output);
    return ran && counts.count("total") == 1;
}

// The system calls of `repeat` snapshots: two child runs that differ by
// that many snapshots, so start-up and the first snapshot's one-time work
// drop out.
bool count_syscalls(Reader reader, const std::string &root, long repeat, SyscallCounts &per_run) {
    SyscallCounts once;
    SyscallCounts more;
    if (!count_run(reader, root, 1, once) || !count_run(reader, root, 1 + repeat, more)) {
        return false;
    }
    per_run.clear();
    for (const auto &[name, count] : more) {
        const long difference = count - (once.count(name) != 0 ? once.at(name) : 0);
        if (difference > 0) {
            per_run[name] = difference;
        }
    }
    return true;
}

size_t largest_listing_bytes(const system_record &record) {
    size_t cpus = 0;
    for (int32_t i = 0; i < record.cpu_count; ++i) {
        cpus += strlen(record.cpus[i].name) + 1 + sizeof(char *);
    }
    size_t systems = 0;
    size_t nested = 0;
    for (int32_t i = 0; i < record.system_count; ++i) {
        systems += strlen(record.systems[i].name) + 1 + sizeof(char *);
        nested = std::max(nested, largest_listing_bytes(record.systems[i]));
    }
    return std::max({cpus + sizeof(char *), systems + sizeof(char *), nested});
}

size_t peak_heap(Reader reader, const std::string &root) {
    heap_start();
    (void)run_once(reader, root);
    return heap_stop();
}

std::string format_time(double nanoseconds) {
    char text[32];
    if (std::isnan(nanoseconds)) {
        return "n/a";
    }
    if (nanoseconds >= 1e6) {
        snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    } else {
        snprintf(text, sizeof text, "%.1f µs", nanoseconds / 1e3);
    }
    return text;
}

std::string format_ratio(double ratio) {
    char text[32];
    if (std::isnan(ratio)) {
        return "n/a";
    }
    snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

std::string format_kib(size_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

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

// The three readers in rounds, each round a batch of snapshots by each
// reader in turn (the order rotating), timed in processor time. A batch
// lasts about 0.2 s, long enough for a reader to run warm as in a loop of
// its own. Ratios are taken within each round, so load that comes and goes
// on the machine touches both sides of a ratio alike; the medians over the
// rounds count.
struct Paired {
    std::array<double, 3> nanoseconds{};
    double versus_floor = NAN;
    double versus_filesystem = NAN;
};

Paired measure_paired(const std::string &root) {
    double start = processor_nanoseconds();
    (void)run_once(Reader::library, root);
    const double one = processor_nanoseconds() - start;
    const long batch = std::max(1L, static_cast<long>(200e6 / std::max(one, 1.0)));
    std::array<std::vector<double>, 3> times;
    std::vector<double> versus_floor;
    std::vector<double> versus_filesystem;
    for (long round = 0; round < options.rounds; ++round) {
        std::array<double, 3> took{};
        for (size_t turn = 0; turn < READERS.size(); ++turn) {
            const size_t reader = (turn + static_cast<size_t>(round)) % READERS.size();
            start = processor_nanoseconds();
            for (long i = 0; i < batch; ++i) {
                (void)run_once(READERS[reader], root);
            }
            took[reader] = (processor_nanoseconds() - start) / static_cast<double>(batch);
            times[reader].push_back(took[reader]);
        }
        versus_floor.push_back(took[0] / took[1]);
        versus_filesystem.push_back(took[0] / took[2]);
    }
    Paired paired;
    for (size_t i = 0; i < times.size(); ++i) {
        paired.nanoseconds[i] = median(times[i]);
    }
    paired.versus_floor = median(versus_floor);
    paired.versus_filesystem = median(versus_filesystem);
    return paired;
}

void print_summary(const Capture &capture) {
    const double mount_library = capture.nanoseconds("mount_table/library");
    const double mount_floor = capture.nanoseconds("mount_table/floor");
    printf("\nOne mount table read: library %s, floor %s\n\n", format_time(mount_library).c_str(),
           format_time(mount_floor).c_str());
    printf("| Tree | CPUs | Snapshot | Per CPU | × floor | × std::filesystem | Syscalls/CPU "
           "(library / floor / std::filesystem) | Peak heap / (1.1 × records + names) | Mount "
           "table share (library / floor) |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<std::string> heap_lines;
    std::map<std::string, std::array<SyscallCounts, 3>> breakdowns;
    std::vector<double> per_cpu;
    for (const Shape &shape : SHAPES) {
        const std::string name = shape.name();
        if (std::isnan(capture.nanoseconds("snapshot/" + name))) {
            continue;
        }
        const std::string &root = trees().root(shape);
        const Paired paired = measure_paired(root);
        const double library = paired.nanoseconds[0];
        const double floor = paired.nanoseconds[1];
        const auto cpus = static_cast<double>(shape.total_cpus());
        if (shape.systems >= 16) {
            per_cpu.push_back(library / cpus);
        }

        std::string syscalls = "n/a";
        if (options.syscalls) {
            const long repeat = perf_counts_syscalls() ? 3 : shape.total_cpus() > 10000 ? 1 : 5;
            std::array<SyscallCounts, 3> &counts = breakdowns[name];
            std::string text;
            for (size_t i = 0; i < READERS.size(); ++i) {
                char part[32] = "n/a";
                if (count_syscalls(READERS[i], root, repeat, counts[i])) {
                    for (auto &[call, count] : counts[i]) {
                        count /= repeat;
                    }
                    snprintf(part, sizeof part, "%.1f",
                             static_cast<double>(counts[i]["total"]) / cpus);
                }
                text += (i == 0 ? "" : " / ") + std::string(part);
            }
            syscalls = text;
        }

        std::string heap = "n/a";
        if (heap_counting_available()) {
            const Records records(get_hypervisor_info(root.c_str()));
            const size_t bytes = record_bytes(*records);
            const size_t names = largest_listing_bytes(*records);
            const double allowance = 1.1 * static_cast<double>(bytes) + static_cast<double>(names);
            const size_t library_peak = peak_heap(Reader::library, root);
            const size_t floor_peak = peak_heap(Reader::floor, root);
            const size_t filesystem_peak = peak_heap(Reader::filesystem, root);
            heap = format_ratio(static_cast<double>(library_peak) / allowance);
            heap_lines.push_back("| " + name + " | " + format_kib(bytes) + " | " +
                                 format_kib(names) + " | " + format_kib(library_peak) + " | " +
                                 format_kib(library_peak - std::min(library_peak, bytes)) + " | " +
                                 format_kib(floor_peak) + " | " + format_kib(filesystem_peak) +
                                 " |");
        }

        const auto levels = static_cast<double>(shape.levels());
        printf("| %s | %ld | %s | %.0f ns | %s | %s | %s | %s | %.1f%% / %.1f%% |\n", name.c_str(),
               shape.total_cpus(), format_time(library).c_str(), library / cpus,
               format_ratio(paired.versus_floor).c_str(),
               format_ratio(paired.versus_filesystem).c_str(), syscalls.c_str(), heap.c_str(),
               100.0 * levels * mount_library / library, 100.0 * levels * mount_floor / floor);
    }
    if (per_cpu.size() >= 2) {
        double mean = 0;
        for (const double value : per_cpu) {
            mean += value / static_cast<double>(per_cpu.size());
        }
        double deviation = 0;
        for (const double value : per_cpu) {
            deviation = std::max(deviation, std::fabs(value / mean - 1));
        }
        printf("\nTime per CPU from 16x16 up: at most %.1f%% from its mean (%.0f ns)\n",
               100.0 * deviation, mean);
    }
    if (!heap_lines.empty()) {
        printf("\n| Tree | Records | Largest listing's names | Library peak | Library peak "
               "above the records | Floor peak | std::filesystem peak |\n");
        printf("|---|---:|---:|---:|---:|---:|---:|\n");
        for (const std::string &line : heap_lines) {
            printf("%s\n", line.c_str());
        }
    }
    const Shape *shape = nullptr;
    for (const Shape &candidate : SHAPES) {
        if (breakdowns.count(candidate.name()) != 0) {
            shape = &candidate;
        }
    }
    if (shape != nullptr) {
        const std::string name = shape->name();
        const auto &counts = breakdowns[name];
        printf("\nSystem calls per CPU on %s (library / floor / std::filesystem):\n", name.c_str());
        std::map<std::string, std::array<long, 3>> rows;
        for (size_t i = 0; i < counts.size(); ++i) {
            for (const auto &[call, count] : counts[i]) {
                rows[call][i] = count;
            }
        }
        for (const auto &[call, row] : rows) {
            printf("  %-14s %8.2f %8.2f %8.2f\n", call.c_str(),
                   static_cast<double>(row[0]) / static_cast<double>(shape->total_cpus()),
                   static_cast<double>(row[1]) / static_cast<double>(shape->total_cpus()),
                   static_cast<double>(row[2]) / static_cast<double>(shape->total_cpus()));
        }
    }
    printf("\nTrees generated below %s%s\n", trees().base().c_str(),
           options.keep ? "" : ", removed at exit");
}

// Takes this binary's own options out of argv.
void take_options(int &argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--varnok_dir=", 0) == 0) {
            options.dir = argument.substr(strlen("--varnok_dir="));
        } else if (argument.rfind("--varnok_syscalls=", 0) == 0) {
            options.syscalls = argument.substr(strlen("--varnok_syscalls=")) != "0";
        } else if (argument.rfind("--varnok_rounds=", 0) == 0) {
            options.rounds =
                std::max(1L, strtol(argument.c_str() + strlen("--varnok_rounds="), nullptr, 10));
        } else if (argument.rfind("--varnok_keep=", 0) == 0) {
            options.keep = argument.substr(strlen("--varnok_keep=")) != "0";
        } else if (argument.rfind("--varnok_child=", 0) == 0) {
            options.child = argument.substr(strlen("--varnok_child="));
        } else if (argument.rfind("--varnok_root=", 0) == 0) {
            options.child_root = argument.substr(strlen("--varnok_root="));
        } else if (argument.rfind("--varnok_times=", 0) == 0) {
            options.child_times = strtol(argument.c_str() + strlen("--varnok_times="), nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

int run_child() {
    Reader reader = Reader::library;
    if (!parse_reader(options.child, reader)) {
        return 2;
    }
    for (long i = 0; i < options.child_times; ++i) {
        if (!run_once(reader, options.child_root)) {
            return 1;
        }
    }
    return 0;
}

void warn_unless_tmpfs() {
    struct statfs status {};
    if (statfs(trees().base().c_str(), &status) == 0 && status.f_type != TMPFS_MAGIC) {
        fprintf(stderr, "varnok_bench: %s is not on tmpfs\n", trees().base().c_str());
    }
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    using namespace bench;
    take_options(argc, argv);
    if (!options.child.empty()) {
        return run_child();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const Shape &shape : SHAPES) {
        for (const Reader reader : READERS) {
            benchmark::RegisterBenchmark(
                (std::string(reader_name(reader)) + "/" + shape.name()).c_str(),
                [reader, shape](benchmark::State &state) { measure_reader(state, reader, shape); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("mount_table/library", [](benchmark::State &state) {
        measure_mount_table(state, Reader::library);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mount_table/floor", [](benchmark::State &state) {
        measure_mount_table(state, Reader::floor);
    })->Unit(benchmark::kMicrosecond);

    Capture capture;
    benchmark::RunSpecifiedBenchmarks(&capture);
    if (!trees().base().empty()) {
        warn_unless_tmpfs();
        print_summary(capture);
    }
    benchmark::Shutdown();
    return 0;
}
