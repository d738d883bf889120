// SPDX-License-Identifier: MIT
// The report's outputs: text for terminals, JSON, CSV rows, and an HTML
// page or one SVG chart. Each returns false when the output cannot be
// written.
#ifndef VARNOK_REPORT_REPORT_H
#define VARNOK_REPORT_REPORT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "span.h"

namespace varnok::report {

// A pool's consumers: partitions or guests by their busy CPUs of the type.
struct Consumer {
    std::string name;
    const Statistics *busy;
};
// The top consumers of the pool by average (p95: by 95th percentile).
std::vector<Consumer> top_consumers(const Span &span, const std::string &type, size_t count,
                                    bool p95);

void print_text(const std::vector<Span> &spans, const std::vector<std::string> &notes,
                const Options &options, FILE *out);
void print_json(const std::vector<Span> &spans, const std::vector<std::string> &notes,
                const Options &options, FILE *out);

// CSV: the header line, then one line per step (or interval) per series.
void print_csv_header(FILE *out);
void print_csv_rows(const Span &span, const Figures &figures, FILE *out);

// The page of every span's charts; one chart (chart: a pool's type, or
// "guests") of the first span that has it. False, with *error set, when
// there is no such chart.
std::string html_page(const std::vector<Span> &spans, const std::vector<std::string> &notes);
bool svg_chart(const std::vector<Span> &spans, const std::optional<std::string> &chart,
               std::string *svg, std::string *error);

} // namespace varnok::report

#endif
