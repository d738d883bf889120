// SPDX-License-Identifier: MIT
// What the tools' command lines have in common: usage errors, the errors of
// getopt_long, the one optional ROOT operand and the version line.
#ifndef VARNOK_TOOL_COMMAND_LINE_H
#define VARNOK_TOOL_COMMAND_LINE_H

#include <optional>
#include <stdexcept>
#include <string>

namespace varnok::tool {

// A command line that cannot be taken; the program prints it in one line,
// points at --help and exits 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The error for what getopt_long returned for a missing argument (':', the
// option string starting with ':') or an unknown option ('?').
UsageError option_error(int result, char **argv);

// The operand after the options, if any; more than one, or one with --demo,
// is a usage error.
std::optional<std::string> root_operand(int argc, char **argv, bool demo);

// "PROGRAM from libvarnok VERSION" on standard output.
void print_version(const char *program);

// The usage error on standard error, with the pointer to --help.
void report_usage_error(const char *program, const UsageError &error);

} // namespace varnok::tool

#endif
