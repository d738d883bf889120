// SPDX-License-Identifier: MIT
#include "exposition.h"

#include "text.h"

namespace varnok::exporter {

namespace {

// Builds exposition lines by appending to strings that the caller owns. A MetricsWriter first
// takes a family, writes its metadata and stores the name its samples use; each sample is then
// begin(), the value appended by the caller, and end(), which adds the time if one is set and
// closes the line. The stored name lives outside the writer, so family() must come before the
// family's samples. Label text passes through one escaping path for both formats, which differ in
// their metadata and in the unit of their timestamps.
inline constexpr uint64_t MICROSECONDS = 1000000;

// The name of a sample of the family.
std::string sample_name(const Family &family) {
    // Counters and info metrics get a suffix on their samples, so the family
    // varnok_snapshot_attempts has samples named varnok_snapshot_attempts_total.
    std::string name = family.name;
    switch (family.type) {
    case Kind::counter:
        name += "_total";
        break;
    case Kind::info:
        name += "_info";
        break;
    case Kind::gauge:
        break;
    }
    return name;
}

// Bytes that both escapes leave as they are: printable ASCII but the
// backslash and the double quote.
bool plain_label_text(std::string_view bytes) {
    for (const char c : bytes) {
        // Bytes from 0x80 up fail one of the two range tests whether char is signed or not, so all
        // non-ASCII text takes the full escape.
        if (c < ' ' || c > '~' || c == '\\' || c == '"') {
            return false;
        }
    }
    return true;
}

void append_label_value(std::string &out, std::string_view bytes) {
    // A shortcut for the common case: it gives the same text as label_value without building
    // temporary strings.
    if (plain_label_text(bytes)) {
        out += bytes;
    } else {
        out += label_value(bytes);
    }
}

} // namespace

const char *content_type(Format format) {
    return format == Format::openmetrics ? "application/openmetrics-text; version=1.0.0; "
                                           "charset=utf-8"
                                         : "text/plain; version=0.0.4; charset=utf-8";
}

std::string label_value(std::string_view bytes) {
    // This order matters: the backslashes that the first escape introduces are themselves doubled
    // below, so a reader who undoes the format's escaping gets the \xHH form back intact.
    const std::string escaped = tool::escape_invalid_utf8(bytes);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void append_label(std::string &out, const char *name, std::string_view value) {
    out += name;
    out += "=\"";
    append_label_value(out, value);
    out += '"';
}

std::string label(const char *name, std::string_view value) {
    std::string text;
    append_label(text, name, value);
    return text;
}

void append_seconds(std::string &out, uint64_t microseconds) {
    append_number(out, microseconds / MICROSECONDS);
    std::array<char, 8> fraction{};
    uint64_t rest = microseconds % MICROSECONDS;
    // Filled from the last digit to the first so that leading zeros stay: 12000345 leaves a rest
    // of 345, which becomes ".000345" after the 12. Index 0 is the point and the eighth byte is
    // unused.
    for (size_t i = 6; i > 0; --i) {
        fraction[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    fraction[0] = '.';
    out.append(fraction.data(), 7);
}

std::string seconds_text(uint64_t microseconds) {
    std::string text;
    append_seconds(text, microseconds);
    return text;
}

void MetricsWriter::family(const Family &family) {
    // The samples' name is set for both formats, but only the text format also uses it in the
    // metadata; OpenMetrics names the family there without the suffix.
    current_ = sample_name(family);
    if (format_ == Format::openmetrics) {
        const char *type = family.type == Kind::counter ? "counter"
                           : family.type == Kind::gauge ? "gauge"
                                                        : "info";
        out_ += "# TYPE ";
        out_ += family.name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
        if (*family.unit != '\0') {
            out_ += "# UNIT ";
            out_ += family.name;
            out_ += ' ';
            out_ += family.unit;
            out_ += '\n';
        }
        out_ += "# HELP ";
        out_ += family.name;
    } else {
        // The text format has no info type: an info metric is a gauge
        // of value 1.
        out_ += "# HELP ";
        out_ += current_;
        out_ += ' ';
        out_ += family.help;
        out_ += "\n# TYPE ";
        out_ += current_;
        out_ += family.type == Kind::counter ? " counter\n" : " gauge\n";
        // The HELP line is already complete here; the lines below finish the OpenMetrics one.
        return;
    }
    out_ += ' ';
    out_ += family.help;
    out_ += '\n';
}

std::string &MetricsWriter::begin(std::string_view labels) {
    out_ += current_;
    // The braces appear only if there is a label, and the comma only if both the target's labels
    // and the sample's own are present.
    if (!labels.empty() || !target_labels_.empty()) {
        out_ += '{';
        out_ += target_labels_;
        if (!labels.empty() && !target_labels_.empty()) {
            out_ += ',';
        }
        out_ += labels;
        out_ += '}';
    }
    out_ += ' ';
    return out_;
}

void MetricsWriter::end() {
    if (time_ms_) {
        append_time(*time_ms_);
    }
    out_ += '\n';
}

// A sample's time as the format writes it: milliseconds in the text
// format, seconds in OpenMetrics (with the milliseconds where there are
// any).
void MetricsWriter::append_time(int64_t milliseconds) {
    out_ += ' ';
    if (format_ != Format::openmetrics) {
        append_number(out_, milliseconds);
        return;
    }
    append_number(out_, milliseconds / 1000);
    // Whole seconds get no fraction, others always three digits: 1500 gives "1.500" and 2000 gives
    // "2".
    if (milliseconds % 1000 != 0) {
        std::array<char, 4> fraction{'.', '0', '0', '0'};
        int64_t rest = milliseconds % 1000;
        for (size_t i = 3; i > 0; --i) {
            fraction[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        out_.append(fraction.data(), fraction.size());
    }
}

FamilyWriter starting_families(MetricsWriter &writer) {
    // The function holds a reference, so the writer must outlive it. Each call writes the family's
    // metadata again, so callers ask once per family and write all its samples before asking for
    // the next.
    return [&writer](const Family &family) -> MetricsWriter & {
        writer.family(family);
        return writer;
    };
}

} // namespace varnok::exporter
