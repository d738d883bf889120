// SPDX-License-Identifier: MIT
#include "negotiate.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "header_text.h"

namespace varnok::exporter {

namespace {

// The parameters of an element of a list header, "first; name=value; ...",
// each given to take(name, value), both trimmed, until take returns false;
// a parameter without '=' is passed over. False where take stopped.
template <typename Take> bool take_parameters(std::string_view text, Take take) {
    size_t end = text.find(';');
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find(';');
        const std::string_view parameter = trim(text.substr(0, end));
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            !take(trim(parameter.substr(0, equals)), trim(parameter.substr(equals + 1)))) {
            return false;
        }
    }
    return true;
}

// What an element of a list header names, before its parameters.
std::string_view first_part(std::string_view text) {
    return trim(text.substr(0, text.find(';')));
}

// One media range of the header: its type and the parameters that matter.
struct Range {
    // Both views point into the header text, so a Range must not outlive it.
    std::string_view type;
    std::string_view version;
    double quality = 1.0;
};

Range parse_range(std::string_view text) {
    Range range;
    range.type = first_part(text);
    take_parameters(text, [&range](std::string_view name, std::string_view value) {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (same_ignoring_case(name, "q")) {
            const std::string number(value);
            char *rest = nullptr;
            const double quality = std::strtod(number.c_str(), &rest);
            range.quality = rest != number.c_str() && quality >= 0 && quality <= 1 ? quality : 0;
        } else if (same_ignoring_case(name, "version")) {
            range.version = value;
        }
        return true;
    });
    return range;
}

// A q-value (RFC 9110, 12.4.2): "0" or "1" with up to three decimals, at
// most 1. Nothing where the text is no q-value.
std::optional<double> quality_of(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1') || text.size() > 5) {
        return std::nullopt;
    }
    if (text.size() > 1) {
        const std::string_view decimals = text.substr(2);
        const char *allowed = text[0] == '0' ? "0123456789" : "0";
        if (text[1] != '.' || decimals.find_first_not_of(allowed) != std::string_view::npos) {
            return std::nullopt;
        }
    }
    // In thousandths, whatever the locale.
    int thousandths = (text[0] - '0') * 1000;
    int scale = 100;
    for (size_t i = 2; i < text.size(); ++i, scale /= 10) {
        thousandths += (text[i] - '0') * scale;
    }
    return thousandths / 1000.0;
}

// One element of Accept-Encoding: the coding and its q-value (1 unless
// given); nothing where the q-value is malformed.
struct Preference {
    std::string_view coding;
    double quality = 1.0;
};

std::optional<Preference> parse_preference(std::string_view text) {
    Preference preference;
    preference.coding = first_part(text);
    const bool well_formed =
        take_parameters(text, [&preference](std::string_view name, std::string_view value) {
            if (!same_ignoring_case(name, "q")) {
                return true;
            }
            const std::optional<double> quality = quality_of(value);
            if (!quality) {
                return false;
            }
            preference.quality = *quality;
            return true;
        });
    return well_formed ? std::optional<Preference>(preference) : std::nullopt;
}

} // namespace

Coding negotiate_coding(const char *accept_encoding) {
    if (accept_encoding == nullptr) {
        return Coding::identity;
    }
    std::optional<double> gzip;
    std::optional<double> identity;
    std::optional<double> any;
    const auto keep = [](std::optional<double> &kept, double quality) {
        kept = std::max(kept.value_or(0.0), quality);
    };
    std::string_view rest(accept_encoding);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::optional<Preference> preference = parse_preference(rest.substr(0, comma));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        if (!preference) {
            continue;
        }
        if (same_ignoring_case(preference->coding, "gzip") ||
            same_ignoring_case(preference->coding, "x-gzip")) {
            keep(gzip, preference->quality);
        } else if (same_ignoring_case(preference->coding, "identity")) {
            keep(identity, preference->quality);
        } else if (preference->coding == "*") {
            keep(any, preference->quality);
        }
    }
    const double gzip_quality = gzip.value_or(any.value_or(0.0));
    // Identity, not named, is acceptable by default but ranks below any
    // coding asked for.
    const std::optional<double> identity_quality = identity ? identity : any;
    const bool identity_acceptable = identity_quality.value_or(1.0) > 0;
    if (gzip_quality > 0 && (!identity_quality || gzip_quality >= *identity_quality)) {
        return Coding::gzip;
    }
    if (identity_acceptable) {
        return Coding::identity;
    }
    return gzip_quality > 0 ? Coding::gzip : Coding::none;
}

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
