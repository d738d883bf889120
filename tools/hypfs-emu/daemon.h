// SPDX-License-Identifier: MIT
// How hypfs-emu becomes a daemon once the filesystem is mounted: the parent
// waits for the child's word on the mount and exits with it; the child keeps
// no descriptor it inherited and leaves its caller's standard streams.
#ifndef HYPFS_EMU_DAEMON_H
#define HYPFS_EMU_DAEMON_H

#include <string>

#include "descriptor.h"

namespace hypfs_emu {

// Forks; the parent waits until the child reports (report_status) and exits
// with its status. In the child, which keeps none of the descriptors it
// inherited but the three standard streams, returns the pipe end it reports
// on; an empty one when there is no child.
varnok::tool::Descriptor become_daemon();

// Tells the waiting parent of a daemon how the mount went; nothing where
// report holds no descriptor (in the foreground).
void report_status(const varnok::tool::Descriptor &report, char status);

// Detaches a daemon from the standard streams of its caller, so that a
// caller that reads them (out=$(hypfs-emu DIR 2>&1)) sees their end.
void detach_standard_streams();

// Writes the process's id to pid_file, unless it is empty.
void write_pid_file(const std::string &pid_file);

} // namespace hypfs_emu

#endif
