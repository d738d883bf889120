// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <getopt.h>

#include <cstdio>

namespace varnok::tool {

UsageError option_error(int result, char **argv) {
    if (result == ':') {
        return UsageError(std::string("option requires an argument: ") + argv[optind - 1]);
    }
    return UsageError(optopt != 0 ? std::string("invalid option: -") + static_cast<char>(optopt)
                                  : std::string("invalid option: ") + argv[optind - 1]);
}

std::optional<std::string> root_operand(int argc, char **argv, bool demo) {
    std::optional<std::string> root;
    if (optind < argc) {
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

void print_version(const char *program) {
    std::printf("%s from libvarnok %s\n", program, VARNOK_VERSION);
}

void report_usage_error(const char *program, const UsageError &error) {
    (void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                       error.what(), program);
}

} // namespace varnok::tool
