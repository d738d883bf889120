// SPDX-License-Identifier: MIT
// The report as text for a terminal, within the width (80 by default).
#include <algorithm>
#include <string>

#include "format.h"
#include "report.h"
#include "text.h"

namespace varnok::report {

namespace {

// Prints each span to a stream as blocks of text: heading with gaps and resets, pools, steps, top
// consumers and systems, followed by the notes of all spans. print_text sets the order, and each
// block builds a row as one string with pad before line writes it out. Heading and rows repeat the
// same widths, so a column's width has to change in both. A figure that does not exist travels as
// an empty optional as far as cpus_text or percent_text. The ranked consumers point into the span,
// which must outlive them.
inline constexpr double PERCENT = 100.0;
inline constexpr size_t INDENT = 2;

// The sign of the width chooses the side: pad("POOL", -5) gives "POOL " and pad("CPUS", 5) gives "
// CPUS". Text as long as the width or longer is returned uncut, so it moves the rest of its row to
// the right.
std::string pad(const std::string &text, int width) {
    const size_t wanted = static_cast<size_t>(width < 0 ? -width : width);
    if (text.size() >= wanted) {
        return text;
    }
    const std::string fill(wanted - text.size(), ' ');
    return width < 0 ? text + fill : fill + text;
}

void line(FILE *out, const std::string &text) {
    (void)std::fprintf(out, "%s\n", text.c_str());
}

// Host, pool and consumer names and the notes are converted here before they are padded or
// wrapped, so that widths are measured on the text as printed.
std::string name_text(const std::string &name) {
    return tool::terminal_text(name, tool::locale_charset());
}

void print_events(const Span &span, FILE *out) {
    for (const Gap &gap : span.gaps) {
        std::string text = "  Gap        " + tool::stamp_text(gap.from) + " to " +
                           tool::stamp_text(gap.to) + " (" + duration_text(gap.to - gap.from);
        // Both branches close the parenthesis opened above; failures are mentioned only where
        // there were some.
        text += gap.failures > 0 ? ", " + std::to_string(gap.failures) + " failed)" : ")";
        line(out, text);
    }
    // The count can exceed the gaps that the list holds: 120 counted with 100 listed ends in "20
    // more". The test also keeps the subtraction from going below zero. Resets follow the same
    // rule.
    if (span.gap_count > span.gaps.size()) {
        line(out, "  Gap        " + std::to_string(span.gap_count - span.gaps.size()) + " more");
    }
    for (const Reset &reset : span.resets) {
        line(out, "  Reset      " + tool::stamp_text(reset.at) + " " + name_text(reset.system));
    }
    if (span.reset_count > span.resets.size()) {
        line(out,
             "  Reset      " + std::to_string(span.reset_count - span.resets.size()) + " more");
    }
}

void print_heading(const Span &span, FILE *out) {
    line(out, name_text(span.host) + ": " + name_text(span.type));
    line(out, "  Span       " + tool::stamp_text(span.first) + " to " +
                  tool::stamp_text(span.last) + " (" + duration_text(span.last - span.first) + ")");
    std::string counts = "  Snapshots  " + std::to_string(span.snapshots) + ", " +
                         std::to_string(span.failures) + " failed, " +
                         count_of(span.gap_count, "gap", "gaps") + ", " +
                         count_of(span.reset_count, "counter reset", "counter resets");
    // A step of 0 means that the span has no steps; print_steps then prints nothing either.
    if (span.step > 0) {
        counts += ", steps of " + duration_text(span.step);
    }
    line(out, counts);
    print_events(span, out);
}

// Stays empty without a used figure, and is negative when more is used than the capacity: 10 CPUs
// with 7.5 used leave 2.5.
std::optional<double> headroom(int capacity, std::optional<double> used) {
    return used ? std::optional<double>(capacity - *used) : std::nullopt;
}

void print_pools(const Span &span, FILE *out) {
    line(out, "");
    std::string heading = "  " + pad("POOL", -5) + pad("CPUS", 5);
    for (const char *name : {"AVG", "P50", "P95", "P99", "MAX"}) {
        heading += pad(name, 7);
    }
    line(out, heading + "  " + pad("MAX AT", -11) + pad("HEAD95", 7) + pad("HEADMX", 7) +
                  pad("MGMT", 6));
    for (const auto &[type, pool] : span.pools) {
        const std::optional<Peak> peak = pool.used.maximum();
        std::string row = "  " + pad(name_text(type), -5) + pad(std::to_string(pool.capacity), 5);
        // The order must match the names in the heading: average, P50, P95, P99, maximum.
        for (const std::optional<double> value :
             {pool.used.average(), pool.used.percentile(P50), pool.used.percentile(P95),
              pool.used.percentile(P99), peak_value(pool.used)}) {
            row += pad(cpus_text(value), 7);
        }
        row += "  " + pad(peak ? short_time(peak->at) : "-", -11);
        // The headroom columns subtract the 95th percentile and then the peak from the capacity,
        // so HEADMX is the tighter of the two.
        row += pad(cpus_text(headroom(pool.capacity, pool.used.percentile(P95))), 7);
        row += pad(cpus_text(headroom(pool.capacity, peak_value(pool.used))), 7);
        row += pad(cpus_text(pool.mgmt.average()), 6);
        line(out, row);
    }
}

// A pool without capacity has no share, which also avoids dividing by zero. 2.5 CPUs used of 10
// give 25.
std::optional<double> of_capacity(std::optional<double> used, int capacity) {
    return used && capacity > 0 ? std::optional<double>(*used / capacity * PERCENT) : std::nullopt;
}

// Compares names by rank and ignores the figures. The form of std::equal with both ends makes
// lists of different length unequal instead of reading past the shorter one.
bool same_order(const std::vector<Consumer> &a, const std::vector<Consumer> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Consumer &x, const Consumer &y) { return x.name == y.name; });
}

void print_consumers(const std::string &title, const std::vector<Consumer> &top, int capacity,
                     FILE *out) {
    line(out, "");
    line(out, "  " + title);
    line(out, "  " + pad("#", 2) + " " + pad("NAME", -20) + pad("AVG", 7) + pad("%CAP", 7) +
                  pad("P95", 7) + pad("%CAP", 7));
    size_t rank = 0;
    for (const Consumer &consumer : top) {
        std::string row =
            "  " + pad(std::to_string(++rank), 2) + " " + pad(name_text(consumer.name), -20);
        // Both figures appear whichever of them ranked the list, each followed by its share of the
        // pool's capacity.
        for (const std::optional<double> value :
             {consumer.busy->average(), consumer.busy->percentile(P95)}) {
            row += pad(cpus_text(value), 7) + pad(percent_text(of_capacity(value, capacity)), 7);
        }
        line(out, row);
    }
}

// The top consumers of each pool by average and by 95th percentile; one
// list where the two orders agree.
void print_top(const Span &span, size_t count, FILE *out) {
    for (const auto &[type, pool] : span.pools) {
        const std::vector<Consumer> by_average = top_consumers(span, type, count, false);
        const std::vector<Consumer> by_p95 = top_consumers(span, type, count, true);
        // Both lists draw on the same consumers and the same count, so an empty first list means
        // an empty second one.
        if (by_average.empty()) {
            continue;
        }
        const std::string title = "Top " + std::to_string(by_average.size()) + " consumers of " +
                                  name_text(type) + " by ";
        if (same_order(by_average, by_p95)) {
            print_consumers(title + "average and p95", by_average, pool.capacity, out);
            continue;
        }
        print_consumers(title + "average", by_average, pool.capacity, out);
        print_consumers(title + "p95", by_p95, pool.capacity, out);
    }
}

// With --step: each step's used CPUs of each pool, by the time the step
// ends (a maximum's time is that of its last snapshot in the step).
void print_steps(const Span &span, FILE *out) {
    if (span.step == 0 || span.kept.empty()) {
        return;
    }
    line(out, "");
    std::string heading = "  " + pad("ENDING", -11);
    for (const auto &[type, pool] : span.pools) {
        heading += pad(name_text(type), 8);
    }
    line(out, heading);
    for (const Figures &figures : span.kept) {
        std::string row = "  " + pad(short_time(figures.end), -11);
        for (const auto &[type, pool] : span.pools) {
            // A step may have no entry for a pool; its cell is then printed from an empty
            // optional, so the later pools stay under their headings.
            const auto used = figures.used.find(type);
            row += pad(cpus_text(used == figures.used.end() ? std::nullopt
                                                            : std::optional<double>(used->second)),
                       8);
        }
        line(out, row + (figures.gap ? "  gap" : ""));
    }
}

void print_systems(const Span &span, const Options &options, FILE *out) {
    if (span.systems.empty()) {
        return;
    }
    // Columns the user asked for win; otherwise the kind of hypervisor decides.
    const std::vector<Column> columns = !options.columns.empty() ? options.columns
                                        : span.zvm               ? zvm_columns()
                                                                 : lpar_columns();
    // Widths are negative to align left, so std::min picks the longest name: names of 6 and 9
    // bytes give -9. The result stays between -4 and -16, and pad does not cut a longer text.
    int name_width = -4;
    for (const auto &[name, system] : span.systems) {
        name_width =
            std::min(name_width, -static_cast<int>(std::min<size_t>(name_text(name).size(), 16)));
    }
    auto width_of = [&](Column id) {
        return id == Column::name ? name_width : column_info(id).width;
    };
    line(out, "");
    std::string heading = " ";
    for (const Column id : columns) {
        heading += " " + pad(column_info(id).header, width_of(id));
    }
    line(out, heading);
    for (const auto &[name, system] : span.systems) {
        std::string row = " ";
        for (const Column id : columns) {
            row += " " + pad(column_text(id, name, system), width_of(id));
        }
        line(out, row);
    }
}

} // namespace

// Ranks the systems that have figures for this type, highest first. Each entry's busy points into
// span.systems, so the span must not be changed or destroyed while the result is in use.
std::vector<Consumer> top_consumers(const Span &span, const std::string &type, size_t count,
                                    bool p95) {
    std::vector<Consumer> consumers;
    for (const auto &[name, system] : span.systems) {
        const auto found = system.by_type.find(type);
        if (found != system.by_type.end() && !found->second.empty()) {
            consumers.push_back({name, &found->second});
        }
    }
    // A missing figure counts as -1 and so ranks below a consumer at 0.
    auto key = [p95](const Consumer &consumer) {
        return (p95 ? consumer.busy->percentile(P95) : consumer.busy->average()).value_or(-1);
    };
    // Equal keys keep the order of span.systems in both rankings, so ties alone do not make
    // same_order split the list in two.
    std::stable_sort(consumers.begin(), consumers.end(),
                     [&](const Consumer &a, const Consumer &b) { return key(a) > key(b); });
    // The minimum matters: resizing to a larger count would append entries that belong to no
    // system.
    consumers.resize(std::min(consumers.size(), count));
    return consumers;
}

void print_text(const std::vector<Span> &spans, const std::vector<std::string> &notes,
                const Options &options, FILE *out) {
    bool first = true;
    for (const Span &span : spans) {
        // Blank lines go between spans, not before the first one; the notes below get theirs only
        // when a span was printed.
        if (!first) {
            line(out, "");
        }
        first = false;
        print_heading(span, out);
        print_pools(span, out);
        print_steps(span, out);
        print_top(span, options.top, out);
        print_systems(span, options, out);
    }
    if (notes.empty()) {
        return;
    }
    if (!spans.empty()) {
        line(out, "");
    }
    line(out, "Notes:");
    for (const std::string &note : notes) {
        bool first_line = true;
        // The prefix takes four columns, INDENT for the spaces and 2 for the dash and its blank,
        // so a width of 80 leaves 76 for the text. Continuation lines get four spaces to line up
        // with the first.
        for (const std::string &part :
             tool::wrap_text(name_text(note), options.width - INDENT - 2)) {
            line(out, std::string(first_line ? "  - " : "    ") + part);
            first_line = false;
        }
    }
}

} // namespace varnok::report
