// SPDX-License-Identifier: MIT
#include "negotiate.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "header_text.h"

namespace varnok::exporter {

namespace {

// One media range of the header: its type and the parameters that matter.
struct Range {
    // Both views point into the header text, so a Range must not outlive it.
    std::string_view type;
    std::string_view version;
    double quality = 1.0;
};

// Splits one range at its semicolons: "text/plain;version=0.0.4;q=0.5" gives the type text/plain,
// version 0.0.4 and quality 0.5. Without a q parameter the quality stays 1.
Range parse_range(std::string_view text) {
    Range range;
    size_t end = text.find(';');
    range.type = trim(text.substr(0, end));
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find(';');
        const std::string_view parameter = trim(text.substr(0, end));
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            // The text and end have already moved on, so a parameter without a value is skipped
            // and the loop still advances.
            continue;
        }
        const std::string_view name = trim(parameter.substr(0, equals));
        std::string_view value = trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (same_ignoring_case(name, "q")) {
            // strtod needs a terminated string, which a view into the header is not.
            const std::string number(value);
            char *rest = nullptr;
            const double quality = std::strtod(number.c_str(), &rest);
            // A quality that does not parse or lies outside 0 to 1 counts as 0, so its range
            // cannot win.
            range.quality = rest != number.c_str() && quality >= 0 && quality <= 1 ? quality : 0;
        } else if (same_ignoring_case(name, "version")) {
            range.version = value;
        }
    }
    return range;
}

} // namespace

Format negotiate_format(const char *accept) {
    if (accept == nullptr) {
        return Format::text;
    }
    // 0 stands for a format that is not named or is refused with q=0.
    double openmetrics = 0;
    double text = 0;
    std::string_view rest(accept);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const Range range = parse_range(rest.substr(0, comma));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        if (same_ignoring_case(range.type, "application/openmetrics-text")) {
            // A range asking for another version is ignored, as are other types, wildcards
            // included.
            if (range.version.empty() || range.version == "1.0.0") {
                // When a type is listed more than once, its highest quality counts.
                openmetrics = std::max(openmetrics, range.quality);
            }
        } else if (same_ignoring_case(range.type, "text/plain")) {
            if (range.version.empty() || range.version == "0.0.4") {
                text = std::max(text, range.quality);
            }
        }
    }
    // A tie goes to the text format: qualities 0.5 and 0.3 choose OpenMetrics, 0.5 and 0.5 choose
    // text.
    return openmetrics > 0 && openmetrics > text ? Format::openmetrics : Format::text;
}

} // namespace varnok::exporter
