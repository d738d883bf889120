// SPDX-License-Identifier: MIT
// varnok-report: summarizes recordings of the s390 hypervisor filesystem
// over a span, for capacity planning.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "command_line.h"
#include "inputs.h"
#include "messages.h"
#include "options.h"
#include "output_file.h"
#include "report.h"
#include "scan.h"

namespace varnok::report {

namespace {

// Turns the command line into one report: the options are parsed, the input files listed, each
// file fed through one Scanner, and the finished spans printed, then drawn as charts where asked.
// CSV takes another path than text and JSON: its rows are printed by a sink during the scan, while
// the other two wait for the spans. Notes from the input listing, the scan and the result are
// gathered in one list. The exit status is decided last, from what was read and written.
inline constexpr int EXIT_USAGE = 2;
// A report was printed, but input was left out (the notes say what).
inline constexpr int EXIT_PARTIAL = 3;
// Steps kept for the charts of --html and --svg.
inline constexpr size_t CHART_POINTS = 1000;

void say(const std::string &message) {
    tool::say(PROGRAM, message);
}

ScanSettings scan_settings(const Options &options) {
    ScanSettings settings;
    settings.from = options.from;
    settings.to = options.to;
    settings.span.step = options.step;
    // The steps of --step are kept for the text and the JSON (not for CSV,
    // whose rows are written as the steps complete).
    settings.span.keep_steps =
        options.html || options.svg || (options.format != Format::csv && options.step > 0);
    settings.span.max_kept = CHART_POINTS;
    return settings;
}

// Writes the charts that the options ask for; false, said, when one
// cannot be written.
bool write_charts(const Options &options, const std::vector<Span> &spans,
                  const std::vector<std::string> &notes) {
    std::string error;
    // The page comes before the chart, and the first failure ends the work: when the page cannot
    // be written, no SVG is tried.
    if (options.html && !write_output_file(*options.html, html_page(spans, notes), &error)) {
        say(*options.html + ": " + error);
        return false;
    }
    if (options.svg) {
        std::string svg;
        // The chart is drawn in memory first, so a chart that does not exist fails before the file
        // of that name is touched.
        if (!svg_chart(spans, options.chart, &svg, &error)) {
            say(error);
            return false;
        }
        if (!write_output_file(*options.svg, svg, &error)) {
            say(*options.svg + ": " + error);
            return false;
        }
    }
    return true;
}

int run(const Options &options) {
    const InputFiles inputs = input_files(options, static_cast<long>(std::time(nullptr)));
    if (options.format == Format::csv) {
        // The header must go out before the scan, because the sink prints rows while files are
        // still being read.
        print_csv_header(stdout);
    }
    // For text and JSON the sink stays an empty function.
    FiguresSink sink;
    if (options.format == Format::csv) {
        sink = [](const Span &span, const Figures &figures) {
            print_csv_rows(span, figures, stdout);
        };
    }
    Scanner scanner(scan_settings(options), sink);
    for (const std::string &file : inputs.files) {
        scanner.read_file(file);
    }
    // finish() may add notes of its own, so scanner.notes() is copied only after it.
    const std::vector<Span> spans = scanner.finish();
    std::vector<std::string> notes = inputs.notes;
    notes.insert(notes.end(), scanner.notes().begin(), scanner.notes().end());
    size_t snapshots = 0;
    for (const Span &span : spans) {
        snapshots += span.snapshots;
    }
    if (snapshots == 0) {
        notes.emplace_back(inputs.files.empty()
                               ? "no recording to read: name recordings of varnok-snapshot "
                                 "--record or their directory, or let varnok-record(8) write "
                                 "one a day into " +
                                     options.history
                               : "no snapshot in the span read");
    }
    if (options.format == Format::json) {
        print_json(spans, notes, options, stdout);
    } else if (options.format == Format::text) {
        print_text(spans, notes, options, stdout);
    } else {
        // Notes have no place among CSV rows, so they are said as messages.
        for (const std::string &note : notes) {
            say(note);
        }
    }
    const bool charts = write_charts(options, spans, notes);
    // Output still in the buffer can fail as late as this flush. A pipe whose reader has gone
    // (EPIPE) gets no message, but the status is a failure all the same.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        if (errno != EPIPE) {
            say(std::string("cannot write the output: ") + std::strerror(errno));
        }
        return EXIT_FAILURE;
    }
    // Failure outranks partial input: with no snapshot, or a chart not written, the status is 1
    // even where lines were lost too.
    if (snapshots == 0 || !charts) {
        return EXIT_FAILURE;
    }
    return inputs.lost || scanner.lost_input() ? EXIT_PARTIAL : EXIT_SUCCESS;
}

} // namespace

} // namespace varnok::report

int main(int argc, char **argv) {
    using namespace varnok::report;
    (void)std::setlocale(LC_ALL, "");
    try {
        const std::optional<Options> options = parse_options(argc, argv);
        if (!options) {
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        return run(*options);
    } catch (const varnok::tool::UsageError &error) {
        // A usage error ends in status 2, other exceptions in status 1.
        varnok::tool::report_usage_error(PROGRAM, error);
        return EXIT_USAGE;
    } catch (const std::exception &error) {
        varnok::tool::say(PROGRAM, error.what());
    }
    return EXIT_FAILURE;
}
