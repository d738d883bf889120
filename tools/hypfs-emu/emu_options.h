// SPDX-License-Identifier: MIT
// hypfs-emu's command line: the options, the mount point and the tree they
// describe.
#ifndef HYPFS_EMU_OPTIONS_H
#define HYPFS_EMU_OPTIONS_H

#include <optional>
#include <string>

#include "hypfs_emu.h"
#include "replay.h"

namespace hypfs_emu {

// What the command line asks for.
struct CommandLine {
    Options options;
    Layout layout = Layout::lpar;
    long systems = 3;
    long cpus = 2;
    long physical = 4;
    double busy = 0.25;
    bool online_time = true;
    bool foreground = false;
    std::string description_file;
    std::string pid_file;
    long refresh_ms = 0;
    long jitter_ms = 0;
    std::string mount_point; // absolute where it exists
    std::string replay_file; // the recording to serve
    ReplayOptions replay_options;
};

// The options and the mount point, with the tree to serve in
// options.description (from the description file or made from the layout
// options). Nothing when the program has answered (--help, --version).
// Throws varnok::tool::UsageError.
std::optional<CommandLine> parse_command_line(int argc, char **argv);

// Reads a description file; false with a message on error.
bool read_description(const std::string &path, Description *out, std::string *error);

} // namespace hypfs_emu

#endif
