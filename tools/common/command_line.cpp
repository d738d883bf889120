// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace varnok::tool {

UsageError option_error(int result, char **argv) {
    if (result == ':') {
        return UsageError(std::string("option requires an argument: ") + argv[optind - 1]);
    }
    // For an unknown long option optopt is 0, so the text comes from the argument getopt_long has
    // just stepped past; a short one is named by its character.
    return UsageError(optopt != 0 ? std::string("invalid option: -") + static_cast<char>(optopt)
                                  : std::string("invalid option: ") + argv[optind - 1]);
}

std::optional<std::string> root_operand(int argc, char **argv, bool demo) {
    std::optional<std::string> root;
    if (optind < argc) {
        // Stepping optind past the operand leaves the next test to see only a second one.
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

std::optional<double> parse_seconds(std::string_view text, double longest) {
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char *end = nullptr;
    // strtod sets errno on overflow but does not clear it, so an older error would reject a good
    // number.
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // "5s" stops at the s and fails on *end; "nan" needs isfinite, as both range comparisons are
    // false for it.
    if (end == copy.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value) ||
        value < MIN_INTERVAL || value > longest) {
        return std::nullopt;
    }
    return value;
}

double seconds_option(const char *text, const char *what, double longest) {
    const std::optional<double> value = parse_seconds(text, longest);
    if (!value) {
        char range[64];
        (void)std::snprintf(range, sizeof range, " (%g to %.0f seconds): ", MIN_INTERVAL, longest);
        throw UsageError(std::string("invalid ") + what + range + text);
    }
    return *value;
}

bool column_name_is(std::string_view name, std::string_view word) {
    // Equal sizes keep std::equal from reading past the end of word.
    return name.size() == word.size() &&
           std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
               // Only word is raised to upper case: "cpu" matches a name "CPU", but nothing
               // matches "Cpu".
               return a == std::toupper(static_cast<unsigned char>(b));
           });
}

void print_version(const char *program) {
    std::printf("%s from libvarnok %s\n", program, VARNOK_VERSION);
}

void report_usage_error(const char *program, const UsageError &error) {
    (void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                       error.what(), program);
}

} // namespace varnok::tool
