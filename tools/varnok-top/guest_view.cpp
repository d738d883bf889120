// SPDX-License-Identifier: MIT
#include "guest_view.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "cells.h"
#include "value_cells.h"

namespace varnok::top {

namespace {

// "  label          value": a label column, values right-aligned.
inline constexpr int LABEL_WIDTH = 16;
// Wide enough for the heading "since logon", which takes exactly 11 characters.
inline constexpr int VALUE_WIDTH = 11;
inline constexpr size_t GAP = 4;

// The label is only pointed to and must outlive the field, as the string literals used here do;
// the value is owned.
struct Field {
    const char *label;
    std::string value;
};

struct Section {
    const char *heading;
    std::vector<Field> fields;
};

// A line is 30 characters long: two of indent, 16 of label, a space and 11 of value. A longer
// label or value is not cut to its column but pushes the line wider, up to the 63 characters that
// the buffer holds.
std::string field_line(const Field &field) {
    char line[64];
    (void)std::snprintf(line, sizeof line, "  %-*s %*s", LABEL_WIDTH, field.label, VALUE_WIDTH,
                        field.value.c_str());
    return line;
}

std::vector<std::string> section_lines(const std::vector<Section> &sections) {
    std::vector<std::string> lines;
    for (const Section &section : sections) {
        // A blank line separates sections, so none comes before the first.
        if (!lines.empty()) {
            lines.emplace_back();
        }
        lines.emplace_back(section.heading);
        for (const Field &field : section.fields) {
            lines.push_back(field_line(field));
        }
    }
    return lines;
}

// A flag of the guest's node: "yes", "no", or "-" where unreadable.
std::string flag_cell(const SystemRow &row, Column id) {
    // Three states share one number: negative is unreadable, 0 is no and anything else is yes.
    const int32_t flag = row.value(id).count();
    return flag < 0 ? "-" : flag != 0 ? "yes" : "no";
}

// A value of the guest's node as its column shows it.
std::string value_text(const SystemRow &row, Column id) {
    // This is no recursion: with the column first, the call goes to the function that system_cell
    // uses too, so table and details show the same text.
    return value_text(id, row);
}

// The row must have guest shares, which are dereferenced here without a test.
std::vector<Section> cpu_sections(const SystemRow &row) {
    return {{"CPU",
             {{"virtual CPUs", row.cpu_count < 0 ? "-" : std::to_string(row.cpu_count)},
              {"capped", flag_cell(row, Column::capped)},
              {"dedicated", flag_cell(row, Column::dedicated)},
              {"busy (%)", share_cell(row.guest_shares->busy)},
              {"CPU since logon", duration_cell(row.time(Column::cputime))},
              {"online time", duration_cell(row.time(Column::onlinetime))}}}};
}

std::vector<Section> memory_sections(const SystemRow &row) {
    return {{"Memory",
             {{"used", value_text(row, Column::memused)},
              {"max", value_text(row, Column::memmax)},
              {"min", value_text(row, Column::memmin)},
              {"share", value_text(row, Column::memshare)}}},
            {"Weight",
             {{"current", value_text(row, Column::weight)},
              {"min", value_text(row, Column::weightmin)},
              {"max", value_text(row, Column::weightmax)}}}};
}

// The samples of each state: their count since log-on and their share of
// all samples over what the title's shares cover (the interval, or the time
// since log-on at the first snapshot), each column headed by which it is.
std::vector<std::string> sample_lines(const SystemRow &row) {
    const tool::GuestShares &shares = *row.guest_shares;
    // Ties each state's label to its counter and its share, so that one loop prints both columns.
    // A new state needs only a new entry.
    const struct {
        const char *label;
        Column count;
        std::optional<double> share;
    } states[] = {{"CPU using", Column::sampleusing, shares.using_samples},
                  {"CPU delay", Column::samplecpudelay, shares.cpu_delay},
                  {"memory delay", Column::samplememdelay, shares.mem_delay},
                  {"idle", Column::sampleidle, shares.idle},
                  {"other", Column::sampleother, shares.other}};
    // The heading has no indent, so its label column is two wider; this keeps the numbers under
    // their headings.
    char line[80];
    (void)std::snprintf(line, sizeof line, "%-*s %*s %*s", LABEL_WIDTH + 2, "Samples", VALUE_WIDTH,
                        "since logon", VALUE_WIDTH, "share (%)");
    std::vector<std::string> lines = {line};
    for (const auto &state : states) {
        (void)std::snprintf(line, sizeof line, "  %-*s %*s %*s", LABEL_WIDTH, state.label,
                            VALUE_WIDTH, value_text(row, state.count).c_str(), VALUE_WIDTH,
                            share_cell(state.share).c_str());
        lines.emplace_back(line);
    }
    // The number of samples taken has no share of its own, so it is an ordinary label and value
    // line, aligned with the counts above.
    lines.push_back(field_line({"taken", value_text(row, Column::samples)}));
    return lines;
}

// Puts the right column's lines beside the left one's, from its first line.
std::vector<std::string> side_by_side(std::vector<std::string> left,
                                      const std::vector<std::string> &right) {
    size_t width = 0;
    for (const std::string &line : left) {
        width = std::max(width, line.size());
    }
    // The left column must be at least as long as the right one, because the loop indexes it by
    // the right one's lines. The CPU section has 7 lines and memory with weight has 10, so three
    // empty lines are added.
    left.resize(std::max(left.size(), right.size()));
    for (size_t i = 0; i < right.size(); ++i) {
        // Padding each line to the widest left one plus the gap makes the right column start at
        // the same position throughout, even beside an empty line: with lines of 30 characters,
        // after 34.
        left[i].resize(width + GAP, ' ');
        left[i] += right[i];
    }
    return left;
}

} // namespace

std::string guest_view_title(const SystemRow &guest) {
    return "Guest " + printable(guest.name) + ": " +
           (guest.cpu_count < 0 ? std::string("-") : std::to_string(guest.cpu_count)) +
           " vCPUs, busy " + share_text(guest.busy);
}

// Lays out CPU and memory first, then the samples below at full length. The guest must have guest
// shares, which both the CPU section and the samples read.
std::vector<std::string> guest_view(const SystemRow &guest, size_t width) {
    const std::vector<std::string> left = section_lines(cpu_sections(guest));
    const std::vector<std::string> right = section_lines(memory_sections(guest));
    std::vector<std::string> lines;
    // An empty field has the length of a regular line, so the layout needs 2 * 30 + 4 = 64
    // columns. At 63 the sections go one below the other, with a blank line between them.
    if (field_line({"", ""}).size() * 2 + GAP <= width) {
        lines = side_by_side(left, right);
    } else {
        lines = left;
        lines.emplace_back();
        lines.insert(lines.end(), right.begin(), right.end());
    }
    lines.emplace_back();
    const std::vector<std::string> samples = sample_lines(guest);
    lines.insert(lines.end(), samples.begin(), samples.end());
    return lines;
}

// Built once and returned by reference; the entries follow the order of DetailsWords.
const DetailsWords &guest_view_words() {
    static const DetailsWords words = {
        "varnok-top keys (z/VM guests)",
        "its details",
        {"  Enter                 the details of the selected guest (Escape: back)"},
        "details",
        true,
        "the z/VM hypervisor has no details beyond its CPU count: select a guest",
        "a z/VM guest's virtual CPUs have no type",
        "-t does not apply to a z/VM tree: its guests' virtual CPUs have no type",
    };
    return words;
}

} // namespace varnok::top
