// SPDX-License-Identifier: MIT
// The report as one HTML page that needs nothing else: no script, no font,
// no other file; its charts are inline SVG, and it prints as it shows.
#include <string>

#include "format.h"
#include "report.h"
#include "svg.h"
#include "text.h"

namespace varnok::report {

namespace {

// Builds the page by joining strings, from whole spans down to table cells. html_page calls
// span_section for each span, which puts the pool table first, then the charts, then the system
// table; svg_chart instead hands out a single chart for use on its own. Text from the recording
// passes through markup_text on its way into the page, in tables by way of cell, while the chart
// functions deliver finished markup. The functions only read the spans and keep no state.
inline constexpr size_t CHART_TOP = 10;

const char STYLE[] = "body{font-family:sans-serif;margin:1.5em;color:#222}"
                     "h1{font-size:1.4em}h2{font-size:1.2em;border-bottom:1px solid #ccc}"
                     "table{border-collapse:collapse;margin:0.5em 0}"
                     "td,th{padding:2px 8px;text-align:right;border-bottom:1px solid #eee}"
                     "td:first-child,th:first-child{text-align:left}"
                     "figure{margin:0.5em 0;break-inside:avoid}"
                     "@media print{body{margin:0}h2{break-before:auto}}";

// Escapes the text but not the tag, so callers pass plain text and a constant tag name; text that
// already holds markup would show up as characters on the page.
std::string cell(const std::string &text, const char *tag = "td") {
    return std::string("<") + tag + ">" + markup_text(text) + "</" + tag + ">";
}

std::string pool_table(const Span &span) {
    std::string html = "<table><tr>";
    for (const char *name : {"pool", "CPUs", "avg", "p50", "p95", "p99", "max", "max at",
                             "headroom p95", "headroom max", "mgmt"}) {
        html += cell(name, "th");
    }
    html += "</tr>";
    // Headroom is capacity less usage, so its p95 column comes from the usage p95: a pool of 10
    // CPUs with a p95 of 7.25 shows 2.75. A pool without values keeps its row, with "-" in the
    // columns that need one.
    for (const auto &[type, pool] : span.pools) {
        const std::optional<Peak> peak = pool.used.maximum();
        const std::optional<double> p95 = pool.used.percentile(P95);
        html += "<tr>" + cell(type) + cell(std::to_string(pool.capacity)) +
                cell(cpus_text(pool.used.average())) + cell(cpus_text(pool.used.percentile(P50))) +
                cell(cpus_text(p95)) + cell(cpus_text(pool.used.percentile(P99))) +
                cell(cpus_text(peak_value(pool.used))) +
                cell(peak ? tool::stamp_text(peak->at) : "-") +
                cell(cpus_text(p95 ? std::optional<double>(pool.capacity - *p95) : std::nullopt)) +
                cell(cpus_text(peak ? std::optional<double>(pool.capacity - peak->value)
                                    : std::nullopt)) +
                cell(cpus_text(pool.mgmt.average())) + "</tr>";
    }
    return html + "</table>";
}

std::string system_table(const Span &span) {
    // One column list drives both the header and the rows, so the two stay aligned and keep the
    // same order.
    const std::vector<Column> columns = span.zvm ? zvm_columns() : lpar_columns();
    std::string html = "<table><tr>";
    for (const Column id : columns) {
        html += cell(column_info(id).header, "th");
    }
    html += "</tr>";
    for (const auto &[name, system] : span.systems) {
        html += "<tr>";
        for (const Column id : columns) {
            // The name as its bytes are, escaped for the page alone.
            html += cell(id == Column::name ? name : column_text(id, name, system));
        }
        html += "</tr>";
    }
    return html + "</table>";
}

// Takes the SVG as finished markup and does not escape it.
std::string figure(const std::string &svg) {
    return "<figure>" + svg + "</figure>";
}

std::string span_section(const Span &span) {
    std::string html =
        "<section><h2>" + markup_text(span.host + ": " + span.type) + "</h2><p>" +
        markup_text(tool::stamp_text(span.first) + " to " + tool::stamp_text(span.last) + " (" +
                    duration_text(span.last - span.first) + "), " + std::to_string(span.snapshots) +
                    " snapshots, " + std::to_string(span.failures) + " failed, " +
                    std::to_string(span.gap_count) + " gaps, " + std::to_string(span.reset_count) +
                    " counter resets") +
        "</p>";
    if (!span.gaps.empty()) {
        html += "<ul>";
        for (const Gap &gap : span.gaps) {
            html += "<li>" +
                    markup_text("gap " + tool::stamp_text(gap.from) + " to " +
                                tool::stamp_text(gap.to)) +
                    "</li>";
        }
        html += "</ul>";
    }
    html += pool_table(span);
    // Each pool brings three charts, so a span with two pool types shows six before the guests
    // chart, which only z/VM spans have.
    for (const auto &[type, pool] : span.pools) {
        html += figure(pool_usage_chart(span, type)) + figure(pool_headroom_chart(span, type)) +
                figure(top_consumers_chart(span, type, CHART_TOP));
    }
    if (span.zvm) {
        html += figure(guests_chart(span));
    }
    return html + system_table(span) + "</section>";
}

} // namespace

std::string html_page(const std::vector<Span> &spans, const std::vector<std::string> &notes) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>varnok-report</title><style>";
    html += STYLE;
    html += "</style></head><body><h1>Capacity report</h1>";
    for (const Span &span : spans) {
        html += span_section(span);
    }
    if (!notes.empty()) {
        html += "<h2>Notes</h2><ul>";
        for (const std::string &note : notes) {
            html += "<li>" + markup_text(note) + "</li>";
        }
        html += "</ul>";
    }
    return html + "</body></html>\n";
}

// Picks the first chart that fits, going through the spans in order: without a chart name the
// first pool's usage, with a pool type that pool's usage, with "guests" the guests chart. Only one
// of svg and error is written, matching the result.
bool svg_chart(const std::vector<Span> &spans, const std::optional<std::string> &chart,
               std::string *svg, std::string *error) {
    for (const Span &span : spans) {
        // This name is settled before the pools are looked at. A span that is not z/VM is passed
        // over, so a later z/VM span can still supply the chart.
        if (chart && *chart == "guests") {
            if (span.zvm) {
                *svg = guests_chart(span) + "\n";
                return true;
            }
            continue;
        }
        for (const auto &[type, pool] : span.pools) {
            if (!chart || *chart == type) {
                *svg = pool_usage_chart(span, type) + "\n";
                return true;
            }
        }
    }
    *error = chart ? "no chart of " + *chart + " in the span read" : "no chart in the span read";
    return false;
}

} // namespace varnok::report
