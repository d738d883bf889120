// SPDX-License-Identifier: MIT
// The lines of metric families in the Prometheus text format 0.0.4 or in
// OpenMetrics 1.0, and the escaping of their label values.
#ifndef VARNOK_EXPORTER_EXPOSITION_H
#define VARNOK_EXPORTER_EXPOSITION_H

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "checked_time.h"
#include "fields.h"

namespace varnok::exporter {

enum class Format { text, openmetrics };

// The Content-Type header of each format.
const char *content_type(Format format);

// A metric family (fields.h): the catalogue's, or the exporter's own.
using Family = tool::MetricFamily;
using Kind = tool::MetricType;

// A label value as the formats require: bytes that are not UTF-8 and
// backslashes escaped reversibly as \xHH first, then backslash, double quote
// and newline escaped.
std::string label_value(std::string_view bytes);

// Microseconds as seconds with six decimals ("12.000345").
std::string seconds_text(uint64_t microseconds);

// name="value" (value escaped), appended to out or as a text of its own.
void append_label(std::string &out, const char *name, std::string_view value);
std::string label(const char *name, std::string_view value);

template <typename Number> void append_number(std::string &out, Number value) {
    std::array<char, 24> text{};
    const std::to_chars_result end = std::to_chars(text.begin(), text.end(), value);
    out.append(text.data(), end.ptr);
}

void append_seconds(std::string &out, uint64_t microseconds);

// Writes the lines of families into out; the name of the current family's
// samples is kept by the caller between pieces of an exposition.
class MetricsWriter {
  public:
    MetricsWriter(Format format, std::string &out, std::string &current)
        : format_(format), out_(out), current_(current) {}

    void family(const Family &family);

    // A sample of the current family: its name and labels ("" or
    // `a="x",b="y"`), then the value that the caller appends to out()
    // before end().
    std::string &begin(std::string_view labels);
    void end();

    // The samples from here on carry this time (seconds since the epoch),
    // as a backfill needs; nothing: the time of the scrape. A time whose
    // milliseconds do not fit in 64 bits (which no recording holds) is
    // left out too.
    void stamp_samples(std::optional<long> timestamp) {
        time_ms_ = timestamp ? tool::milliseconds_of(*timestamp) : std::nullopt;
    }

    // Every sample from here on carries these labels (`a="x",b="y"`)
    // before its own: a backfill's labels of the target.
    void label_samples(std::string labels) { target_labels_ = std::move(labels); }

    void sample(std::string_view labels, std::string_view value) {
        begin(labels) += value;
        end();
    }
    template <typename Number> void count(std::string_view labels, Number value) {
        append_number(begin(labels), value);
        end();
    }

    void finish() {
        if (format_ == Format::openmetrics) {
            out_ += "# EOF\n";
        }
    }

  private:
    Format format_;
    std::string &out_;
    std::string &current_;
    std::optional<int64_t> time_ms_;
    std::string target_labels_;

    void append_time(int64_t milliseconds);
};

// Where the samples of a family go: the scrape's writer, which starts the
// family there, or a backfill's writer of that family.
using FamilyWriter = std::function<MetricsWriter &(const Family &)>;

// The scrape's writer, each family started where its samples begin.
FamilyWriter starting_families(MetricsWriter &writer);

} // namespace varnok::exporter

#endif
