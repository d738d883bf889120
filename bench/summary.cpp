// SPDX-License-Identifier: MIT
#include "summary.h"

#include <gnu/libc-version.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "bench.h"

namespace bench {

namespace {

// True when statfs answers and gives the tmpfs magic number. A path that statfs cannot look up
// counts as not tmpfs, so the caller warns rather than stops.
bool on_tmpfs(const std::string &path) {
    struct statfs status {};
    return statfs(path.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// From one millisecond up the figure is in ms with two decimals, below that in µs with one:
// 1,234,567 ns gives "1.23 ms" and 45,678 ns gives "45.7 µs". NAN stands for a figure that was not
// measured.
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

// A ratio or a count to that many decimals; ratios held against 1.0 take
// three, the digit that tells 1.002 from 1.
std::string format_number(double value, int decimals = 2) {
    char text[32];
    // The helpers here hand on a missing figure as NAN, and arithmetic keeps it NAN, so this one
    // test turns a difference or ratio with a missing side into "n/a".
    if (std::isnan(value)) {
        return "n/a";
    }
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string format_kib(size_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

// Signed, for a figure that may fall short of what it is set against.
std::string format_signed_kib(double bytes) {
    char text[32];
    // The plus flag prints the sign of a positive figure too: 1536 gives "+1.5 KiB" and -512 gives
    // "-0.5 KiB".
    snprintf(text, sizeof text, "%+.1f KiB", bytes / 1024.0);
    return text;
}

// Marks a section of the output by name, so that a script can paste it
// into a document between the same marks (bench/paste-figures.sh).
void begin_figures(const char *name) {
    // The name must be the same in the matching end_figures call, and what is printed between the
    // two calls is the section's body.
    printf("\n<!-- figures:%s -->\n", name);
}
void end_figures(const char *name) {
    printf("<!-- /figures:%s -->\n", name);
}

// What one tree gave.
struct TreeFigures {
    Shape shape{};
    Paired paired;
    // Set once counting was tried. A reader whose own count failed still has an empty map in
    // syscalls, which per_cpu turns into NAN.
    bool counted = false;
    std::array<SyscallCounts, READER_COUNT> syscalls; // per snapshot, by reader
    // False as well when the heap run came back without records, so heap is to be read only when
    // this is set.
    bool heap_counted = false;
    HeapFigures heap;

    // Divides the map's "total" entry by the tree's CPUs: a total of 1,200 calls on 400 CPUs gives
    // 3.0. A map without that entry, as a failed count leaves it, gives NAN.
    [[nodiscard]] double per_cpu(const SyscallCounts &counts) const {
        const auto total = counts.find("total");
        return total == counts.end()
                   ? NAN
                   : static_cast<double>(total->second) / static_cast<double>(shape.total_cpus());
    }
    // Index 0 is the library and 1 the floor, the order of READERS that the table headings follow
    // too. If either count is missing, the difference is NAN.
    [[nodiscard]] double calls_above_floor() const {
        return counted ? per_cpu(syscalls[0]) - per_cpu(syscalls[1]) : NAN;
    }
    // 1.0 means that the library's peak equals the allowance; 1.002 means that it lies 0.2% above.
    [[nodiscard]] double heap_ratio() const {
        return heap_counted
                   ? static_cast<double>(heap.peaks[0]) / static_cast<double>(heap.allowance())
                   : NAN;
    }
};

// Takes all the figures of one tree: the paired times first, then the system calls if the options
// ask for them, then the heap where it can be counted. Nothing is printed here, so the sections
// that follow can share one set of figures.
TreeFigures measure(const Shape &shape) {
    TreeFigures figures;
    figures.shape = shape;
    const std::string &root = checked_tree(shape);
    figures.paired = measure_paired(root);
    if (options().syscalls) {
        // Three snapshots where perf does the counting. Otherwise the size of the tree decides:
        // one snapshot above 10,000 CPUs, five up to there. The 1000x64 tree thus gets one and the
        // 16x16 tree five.
        const long repeat = perf_counts_syscalls() ? 3 : shape.total_cpus() > 10000 ? 1 : 5;
        figures.counted = true;
        for (size_t i = 0; i < READERS.size(); ++i) {
            SyscallCounts &counts = figures.syscalls[i];
            // A failed count may leave some entries behind; clearing them makes this reader show
            // as not counted, and the other readers keep their figures.
            if (!count_syscalls(READERS[i], root, repeat, counts)) {
                counts.clear();
                continue;
            }
            for (auto &[call, count] : counts) {
                // The counts cover all the repeated snapshots. This brings each entry, "total"
                // among them, down to one snapshot, which is what per_cpu and the breakdown
                // expect.
                count /= repeat;
            }
        }
    }
    if (heap_counting_available()) {
        figures.heap = measure_heap(root);
        figures.heap_counted = figures.heap.records != 0;
    }
    return figures;
}

void print_conditions(long host_entries) {
    // Stays "?" where /proc/cpuinfo cannot be read or has no "model name" line with a colon.
    std::string model = "?";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            // The 2 steps over the colon and the blank after it. The first processor's line is
            // enough, so the loop ends here.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    struct utsname system {};
    (void)uname(&system);
    double load[1] = {NAN};
    (void)getloadavg(load, 1);
    // time() answers the trees' stamp in this binary.
    struct timespec clock {};
    (void)clock_gettime(CLOCK_REALTIME, &clock);
    const time_t now = clock.tv_sec;
    char date[32];
    (void)strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    begin_figures("bench-conditions");
    printf("Measured %s on %ld processors (%s), Linux %s, glibc %s, load average %.1f at the "
           "start; the trees below %s (%s); the host's mount table has %ld entries, none of type "
           "`s390_hypfs`.\n",
           date, sysconf(_SC_NPROCESSORS_ONLN), model.c_str(), system.release,
           gnu_get_libc_version(), load[0], trees_base().c_str(),
           on_tmpfs(trees_base()) ? "tmpfs" : "not tmpfs", host_entries);
    end_figures("bench-conditions");
}

void print_times(const std::vector<TreeFigures> &all) {
    begin_figures("bench-snapshot");
    printf("| Tree | CPUs | Snapshot | Per CPU | × floor | × limit | × std::filesystem | System "
           "calls per CPU (library / floor / limit / std::filesystem) | Library calls above the "
           "floor's, per CPU | Peak heap / allowance |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TreeFigures &tree : all) {
        // Remains "n/a" when counting was switched off; otherwise it is built up as four figures
        // joined by " / " in the order of READERS, which the column heading repeats.
        std::string calls = "n/a";
        if (tree.counted) {
            calls.clear();
            for (size_t i = 0; i < READERS.size(); ++i) {
                char part[32];
                snprintf(part, sizeof part, "%.1f", tree.per_cpu(tree.syscalls[i]));
                calls += (i == 0 ? "" : " / ") + std::string(part);
            }
        }
        const double library = tree.paired.nanoseconds[0];
        printf("| %s | %ld | %s | %.0f ns | %s | %s | %s | %s | %s | %s |\n",
               tree.shape.name().c_str(), tree.shape.total_cpus(), format_time(library).c_str(),
               library / static_cast<double>(tree.shape.total_cpus()),
               format_number(tree.paired.versus_floor).c_str(),
               format_number(tree.paired.versus_limit).c_str(),
               format_number(tree.paired.versus_filesystem).c_str(), calls.c_str(),
               format_number(tree.calls_above_floor()).c_str(),
               format_number(tree.heap_ratio(), 3).c_str());
    }
    end_figures("bench-snapshot");
}

// Time per CPU from 16x16 up: the largest departure from its mean, once
// from each tree's own paired rounds (measured one tree after the other, so
// a change of load between trees shows in it) and once from rounds across
// the trees.
void print_flatness(const std::vector<TreeFigures> &all) {
    // flat_trees and flat are filled side by side, so an index means the same tree in both and in
    // the result of measure_flatness.
    std::vector<const TreeFigures *> flat_trees;
    std::vector<FlatTree> flat;
    double mean = 0;
    for (const TreeFigures &tree : all) {
        if (tree.shape.systems >= 16) {
            flat_trees.push_back(&tree);
            flat.push_back({checked_tree(tree.shape), tree.shape.total_cpus()});
        }
    }
    // A single tree would be its own mean and show no departure at all, so the section needs at
    // least two.
    if (flat.size() < 2) {
        return;
    }
    // Each tree weighs the same in the mean, whatever its size. With 400, 410 and 420 ns per CPU
    // the mean is 410 ns and the largest departure 10 / 410, printed as 2.4%.
    for (const TreeFigures *tree : flat_trees) {
        mean += tree->paired.nanoseconds[0] / static_cast<double>(tree->shape.total_cpus()) /
                static_cast<double>(flat.size());
    }
    double deviation = 0;
    for (const TreeFigures *tree : flat_trees) {
        const double per_cpu =
            tree->paired.nanoseconds[0] / static_cast<double>(tree->shape.total_cpus());
        deviation = std::max(deviation, std::fabs(per_cpu / mean - 1));
    }
    begin_figures("bench-flatness");
    printf("```\nTime per CPU from 16x16 up, tree by tree: at most %.1f%% from its mean (%.0f "
           "ns)\n",
           100.0 * deviation, mean);
    // One value per tree, in the order of flat: the median over the rounds of its time per CPU
    // divided by that round's mean over the trees.
    const std::vector<double> relative = measure_flatness(flat);
    double across = 0;
    std::string each;
    for (size_t i = 0; i < flat.size(); ++i) {
        // The values are already relative to the mean, so the distance from 1 is the departure:
        // 0.985 and 1.012 give 1.5%.
        across = std::max(across, std::fabs(relative[i] - 1));
        char part[64];
        snprintf(part, sizeof part, "%s%s %.3f", i == 0 ? "" : ", ",
                 flat_trees[i]->shape.name().c_str(), relative[i]);
        each += part;
    }
    // Closes the code fence that the first printf of this section opened, so the two belong
    // together.
    printf("Time per CPU from 16x16 up, in rounds across the trees: at most %.1f%% from its "
           "mean (%s)\n```\n",
           100.0 * across, each.c_str());
    end_figures("bench-flatness");
}

// One row of the mount table rounds; versus_host: the snapshot's time
// against its time with the host's table, measured in turns.
void print_mount_row(const Shape &shape, long entries, const Paired &paired, double versus_host) {
    const double per_cpu = paired.nanoseconds[0] / static_cast<double>(shape.total_cpus());
    printf("| %s | %ld | %s | %s | %.0f ns | %s | %s | %s | %s |\n", shape.name().c_str(), entries,
           format_time(paired.mount_floor).c_str(), format_time(paired.nanoseconds[0]).c_str(),
           per_cpu, format_number(versus_host, 3).c_str(),
           format_number(paired.versus_floor).c_str(), format_number(paired.versus_limit).c_str(),
           format_number(paired.versus_filesystem).c_str());
}

// The trees up to 100x32 again with longer mount tables, in a mount
// namespace of the process's own: the library reads the table once per
// snapshot, the floor once per level, the limit once per snapshot.
void print_mount_tables(const std::vector<TreeFigures> &all, long host_entries) {
    std::vector<const TreeFigures *> trees;
    for (const TreeFigures &tree : all) {
        if (tree.shape.systems <= 100) {
            trees.push_back(&tree);
        }
    }
    if (trees.empty()) {
        return;
    }
    // The host's namespace stays held, for the turns with each longer table.
    const int host = options().mount_tables.empty() ? -1 : hold_mount_namespace();
    // The tests run from left to right, so the process leaves the host's namespace only when
    // longer tables are asked for and the host's is held for going back to.
    const bool longer =
        !options().mount_tables.empty() && host >= 0 && enter_private_mount_namespace();
    // The private namespace needs a descriptor of its own, since measure_namespaces switches
    // between the two in every round.
    const int own = longer ? hold_mount_namespace() : -1;
    if (!options().mount_tables.empty() && !longer) {
        fprintf(stderr, "varnok_bench: no private mount namespace, so no longer mount tables\n");
    }
    begin_figures("bench-mount-tables");
    printf("| Tree | Mount table entries | One read of it (floor) | Snapshot | Per CPU | × host "
           "table's, in turns | × floor | × limit | × std::filesystem |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // The first rows reuse the times taken in measure(), with the host's table in place; their
    // ratio to the host's table is 1 by definition.
    for (const TreeFigures *tree : trees) {
        print_mount_row(tree->shape, host_entries, tree->paired, 1.0);
    }
    // Without a private namespace the list is empty, and the section ends after the host's rows.
    for (const long entries : longer ? options().mount_tables : std::vector<long>{}) {
        // The table is lengthened by adding mounts, so a length the host already has gets no row:
        // with 40 entries on the host, 30 is skipped and 300 is measured.
        if (entries <= host_entries) {
            continue;
        }
        // Later lengths are given up too, but the rows printed so far stay, and the section is
        // still closed and the mounts removed below.
        if (!grow_mount_table(entries, trees_base())) {
            break;
        }
        // Counted anew, so that the row names the length the table really has and not the one
        // asked for.
        const long have = mount_table_entries();
        for (const TreeFigures *tree : trees) {
            const std::string &root = checked_tree(tree->shape);
            const Paired paired = measure_paired(root);
            // The order of the two descriptors matters: the result is the time in the second
            // namespace over that in the first, here own over host. On success it also leaves the
            // process in the second, where the next tree and the next longer table are to be
            // measured. If a switch fails, the cell reads "n/a".
            print_mount_row(tree->shape, have, paired, measure_namespaces(root, host, own));
        }
    }
    end_figures("bench-mount-tables");
    remove_mounts();
    // A descriptor of -1 was never opened.
    for (const int held : {host, own}) {
        if (held >= 0) {
            (void)close(held);
        }
    }
}

void print_heap(const std::vector<TreeFigures> &all) {
    // The first tree answers for all of them: if its heap was not counted, the whole section is
    // left out.
    if (all.empty() || !all.front().heap_counted) {
        return;
    }
    begin_figures("bench-heap");
    printf("| Tree | Records | Their blocks | Largest listing's names | Allowance (blocks + "
           "names) | Library peak | Library peak / allowance | Library peak above the allowance "
           "| Floor peak | std::filesystem peak |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TreeFigures &tree : all) {
        const HeapFigures &heap = tree.heap;
        const size_t library = heap.peaks[0];
        // Subtracted as doubles because size_t would wrap round when the peak lies below the
        // allowance: 10 KiB against 12 KiB has to come out as -2.0 KiB.
        const double above = static_cast<double>(library) - static_cast<double>(heap.allowance());
        printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", tree.shape.name().c_str(),
               format_kib(heap.records).c_str(), format_kib(heap.record_blocks).c_str(),
               format_kib(heap.names).c_str(), format_kib(heap.allowance()).c_str(),
               format_kib(library).c_str(), format_number(tree.heap_ratio(), 3).c_str(),
               format_signed_kib(above).c_str(), format_kib(heap.peaks[1]).c_str(),
               format_kib(heap.peaks[3]).c_str());
    }
    end_figures("bench-heap");
}

// The calls of the largest tree, by name.
void print_breakdown(const std::vector<TreeFigures> &all) {
    // The last counted tree wins. It is the largest because shapes() lists the trees in ascending
    // order and print_summary keeps that order; a new shape has to be added in its place by size.
    const TreeFigures *largest = nullptr;
    for (const TreeFigures &tree : all) {
        if (tree.counted) {
            largest = &tree;
        }
    }
    if (largest == nullptr) {
        return;
    }
    begin_figures("bench-syscalls");
    printf("```\nSystem calls per CPU on %s (library / floor / limit / std::filesystem):\n",
           largest->shape.name().c_str());
    // Turns the readers' maps into one row per call name, sorted by name. A new row starts with
    // zeros, so a call that just one reader makes shows 0.00 for the others. The "total" entry
    // becomes a row like the rest.
    std::map<std::string, std::array<long, READER_COUNT>> rows;
    for (size_t i = 0; i < READERS.size(); ++i) {
        for (const auto &[call, count] : largest->syscalls[i]) {
            rows[call][i] = count;
        }
    }
    const auto cpus = static_cast<double>(largest->shape.total_cpus());
    for (const auto &[call, row] : rows) {
        printf("  %-14s", call.c_str());
        for (const long count : row) {
            printf(" %8.2f", static_cast<double>(count) / cpus);
        }
        printf("\n");
    }
    printf("```\n");
    end_figures("bench-syscalls");
}

// The system calls of one snapshot by reader, per level of the tree: the
// library against the limit, whose difference is what the library checks on
// every level beyond the limit's work. "n/a" where they cannot be counted.
std::string calls_per_level(const Shape &shape, const std::string &root) {
    if (!options().syscalls) {
        return "n/a";
    }
    std::string text;
    for (const Reader reader : {Reader::library, Reader::limit}) {
        SyscallCounts counts;
        // A failed count is given the same end iterator as a missing "total", so one test below
        // covers both. With a single snapshot counted, nothing has to be divided by a number of
        // repeats.
        const auto total =
            count_syscalls(reader, root, 1, counts) ? counts.find("total") : counts.end();
        text += text.empty() ? "" : " / ";
        text += total == counts.end() ? "n/a"
                                      : format_number(static_cast<double>(total->second) /
                                                          static_cast<double>(shape.levels()),
                                                      1);
    }
    return text;
}

// Trees of many levels and no CPUs: the library's time per level, which
// holds when a level's checks do not grow with the levels gathered before.
void print_wide() {
    const std::vector<Shape> wide = wide_shapes();
    if (wide.empty()) {
        return;
    }
    begin_figures("bench-wide");
    printf("| Tree | Levels | Snapshot | Per level | Per level / %s's | × floor | × limit | "
           "System calls per level (library / limit) |\n",
           wide.front().name().c_str());
    printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    // NAN means that no tree has been measured yet; the first one sets the time per level that the
    // others are divided by.
    double first = NAN;
    for (const Shape &shape : wide) {
        const std::string &root = checked_tree(shape);
        const Paired paired = measure_paired(root);
        const double per_level = paired.nanoseconds[0] / static_cast<double>(shape.levels());
        // The first row therefore reads 1.000. With 2.0 µs per level there and 2.1 µs on the next
        // tree, that one reads 1.050.
        first = std::isnan(first) ? per_level : first;
        printf("| %s | %ld | %s | %s | %s | %s | %s | %s |\n", shape.name().c_str(), shape.levels(),
               format_time(paired.nanoseconds[0]).c_str(), format_time(per_level).c_str(),
               format_number(per_level / first, 3).c_str(),
               format_number(paired.versus_floor).c_str(),
               format_number(paired.versus_limit).c_str(), calls_per_level(shape, root).c_str());
    }
    end_figures("bench-wide");
}

void warn_unless_tmpfs() {
    if (!on_tmpfs(trees_base())) {
        fprintf(stderr, "varnok_bench: %s is not on tmpfs\n", trees_base().c_str());
    }
}

} // namespace

// On a terminal the console table keeps the library's defaults, colour included; into a file or
// pipe it stays tabular but without the colour codes.
Capture::Capture() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

// Called by Google Benchmark as results come in. It notes the processor times by function name for
// nanoseconds() and then lets the base class print as usual.
void Capture::ReportRuns(const std::vector<Run> &reports) {
    for (const Run &run : reports) {
        // A run that ended in an error has no time worth keeping; it still reaches the base class,
        // which reports it.
        if (run.error_occurred) {
            continue;
        }
        // The adjusted time is per iteration in the run's own unit, and the multiplier is the
        // number of such units in a second: 2.5 µs gives 2.5 / 1e6 * 1e9 = 2,500 ns.
        const double nanoseconds =
            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        // Single repetitions are collected one by one. Of the aggregates just the median is kept;
        // mean, deviation and the like are passed over.
        if (run.run_type == Run::RT_Iteration) {
            times_[run.run_name.function_name].push_back(nanoseconds);
        } else if (run.aggregate_name == "median") {
            medians_[run.run_name.function_name] = nanoseconds;
        }
    }
    ConsoleReporter::ReportRuns(reports);
}

// Prefers the median that the library reported and otherwise takes it from the single repetitions.
// NAN means that no time was captured under this name, and print_summary relies on that to tell
// which trees were run.
double Capture::nanoseconds(const std::string &name) const {
    const auto median = medians_.find(name);
    if (median != medians_.end()) {
        return median->second;
    }
    const auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) {
        return NAN;
    }
    // Sorted in a copy, since the method is const. With an even count the middle two are averaged:
    // 10, 20, 30 and 40 give 25.
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_summary(const Capture &capture) {
    if (trees_base().empty()) {
        return;
    }
    warn_unless_tmpfs();
    // Has to be read before print_mount_tables lengthens the table, because the conditions and the
    // first mount rows report the host's own length.
    const long host_entries = mount_table_entries();
    print_conditions(host_entries);
    printf("\nOne mount table read (Google Benchmark): library %s, floor %s\n",
           format_time(capture.nanoseconds("mount_table/library")).c_str(),
           format_time(capture.nanoseconds("mount_table/floor")).c_str());
    std::vector<TreeFigures> all;
    for (const Shape &shape : shapes()) {
        // A tree whose snapshot benchmark gave no time, for example because a filter left it out,
        // is not measured here either.
        if (!std::isnan(capture.nanoseconds("snapshot/" + shape.name()))) {
            all.push_back(measure(shape));
        }
    }
    print_times(all);
    print_flatness(all);
    print_heap(all);
    print_breakdown(all);
    print_wide();
    // Comes last because it can leave the process in a private mount namespace, while the sections
    // before it are measured with the host's table.
    print_mount_tables(all, host_entries);
    printf("\nTrees generated below %s%s\n", trees_base().c_str(),
           options().keep ? "" : ", removed at exit");
}

} // namespace bench
