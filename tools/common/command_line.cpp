// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "messages.h"

namespace varnok::tool {

// Turns command-line text into checked values, or into a UsageError that report_usage_error prints
// with a pointer to --help. option_error and root_operand read the globals getopt_long leaves
// behind, so root_operand belongs after the last option. The number helpers all end in
// parse_number, which gives nothing for bad text; number_option makes that the thrown error.
UsageError option_error(int result, char **argv) {
    if (result == ':') {
        return UsageError(std::string("option requires an argument: ") + argv[optind - 1]);
    }
    // optopt is 0 for an unknown long option, so the whole word is quoted; an unknown short one
    // may sit inside a bundle such as -xz, so its letter is named.
    return UsageError(optopt != 0 ? std::string("invalid option: -") + static_cast<char>(optopt)
                                  : std::string("invalid option: ") + argv[optind - 1]);
}

std::optional<std::string> root_operand(int argc, char **argv, bool demo) {
    std::optional<std::string> root;
    if (optind < argc) {
        // Stepping optind on leaves only a second operand for the next check to find.
        root = argv[optind++];
    }
    if (optind < argc) {
        throw UsageError(std::string("unexpected argument: ") + argv[optind]);
    }
    if (demo && root) {
        throw UsageError("--demo takes no ROOT");
    }
    return root;
}

std::optional<double> parse_number(std::string_view text, const NumberRange &range) {
    const std::string copy(text);
    char *end = nullptr;
    // strtod reports overflow through errno but never clears it: a stale value would refuse a good
    // number.
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // A whole number is written in decimal digits alone, as strtol reads it.
    const bool written_whole = copy.find_first_not_of("+-0123456789") == std::string::npos;
    // Refuses empty text, trailing characters ("5s") and, for whole ranges, "1e3" or "5.0", though
    // strtod reads both.
    if (end == copy.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value) ||
        (range.whole && !written_whole) || !(value >= range.low && value <= range.high)) {
        return std::nullopt;
    }
    return value;
}

double number_option(const char *text, const char *what, const NumberRange &range) {
    const std::optional<double> value = parse_number(text, range);
    if (!value) {
        // 15 digits print 2147483647 in full, where plain %g would give 2.14748e+09.
        char limits[96];
        (void)std::snprintf(limits, sizeof limits, " (%.15g to %.15g%s%s): ", range.low, range.high,
                            *range.unit != '\0' ? " " : "", range.unit);
        throw UsageError(std::string("invalid ") + what + limits + text);
    }
    return *value;
}

long whole_option(const char *text, const char *what, long low, long high, const char *unit) {
    const NumberRange range{static_cast<double>(low), static_cast<double>(high), true, unit};
    return static_cast<long>(number_option(text, what, range));
}

std::optional<double> parse_seconds(std::string_view text, double longest) {
    return parse_number(text, NumberRange{MIN_INTERVAL, longest, false, "seconds"});
}

double seconds_option(const char *text, const char *what, double longest) {
    return number_option(text, what, NumberRange{MIN_INTERVAL, longest, false, "seconds"});
}

bool column_name_is(std::string_view name, std::string_view word) {
    // Only word is raised to upper case, so name must already be: "CPU" matches "cpu", never the
    // reverse.
    return name.size() == word.size() &&
           std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
               return a == std::toupper(static_cast<unsigned char>(b));
           });
}

void print_version(const char *program) {
    std::printf("%s from libvarnok %s\n", program, VARNOK_VERSION);
}

void report_usage_error(const char *program, const UsageError &error) {
    say(program, error.what());
    (void)std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
}

} // namespace varnok::tool
