// SPDX-License-Identifier: MIT
// The report's series as CSV (RFC 4180): one row per step, or recorded
// interval, per series.
#include <string>

#include "format.h"
#include "report.h"
#include "text.h"

namespace varnok::report {

namespace {

// A field quoted where it must be, its bytes made valid UTF-8.
std::string field(const std::string &bytes) {
    // The bytes are repaired first, so that the search for special characters and the quoting work
    // on the text that is really written.
    std::string text = tool::escape_invalid_utf8(bytes);
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Writes four decimals, so 0.5 becomes 0.5000. snprintf cuts whatever would not fit the buffer.
std::string value(double number) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.4f", number);
    return text;
}

// An absent used leaves its field empty, which keeps "not known" apart from a measured 0.0000.
// kind is written without quoting, so it must stay a plain word.
void row(FILE *out, const Span &span, const Figures &figures, const char *kind,
         const std::string &name, const std::string &type, const std::string &cpus,
         std::optional<double> used) {
    (void)std::fprintf(out, "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", utc_time(figures.start).c_str(),
                       utc_time(figures.end).c_str(), field(span.host).c_str(),
                       field(span.type).c_str(), kind, field(name).c_str(), field(type).c_str(),
                       cpus.c_str(), used ? value(*used).c_str() : "", figures.gap ? "1" : "0");
}

} // namespace

// The names must keep the number and order of the fields that row writes.
void print_csv_header(FILE *out) {
    (void)std::fprintf(out, "start,end,host,hypervisor,kind,name,type,cpus,used,gap\n");
}

void print_csv_rows(const Span &span, const Figures &figures, FILE *out) {
    for (const auto &[type, capacity] : figures.capacity) {
        const auto used = figures.used.find(type);
        // A pool type without a used figure, as interval_figures leaves for incomplete types,
        // still gets its row, with used empty.
        row(out, span, figures, "pool", "", type, std::to_string(capacity),
            used == figures.used.end() ? std::nullopt : std::optional<double>(used->second));
        const auto mgmt = figures.mgmt.find(type);
        // Management time has a row of its own only for types that have the figure, and repeats
        // the pool's capacity.
        if (mgmt != figures.mgmt.end()) {
            row(out, span, figures, "mgmt", "", type, std::to_string(capacity), mgmt->second);
        }
    }
    const char *kind = figures.zvm ? "guest" : "partition";
    for (const auto &[name, system] : figures.systems) {
        row(out, span, figures, kind, name, "", std::to_string(system.cpus), system.busy);
    }
}

} // namespace varnok::report
