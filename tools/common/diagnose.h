// SPDX-License-Identifier: MIT
// The cause of a snapshot that could not be taken. The library reports no
// cause, so it is found by looking at ROOT after the failure.
#ifndef VARNOK_TOOL_DIAGNOSE_H
#define VARNOK_TOOL_DIAGNOSE_H

#include <optional>
#include <string>

namespace varnok::tool {

enum class Cause {
    no_filesystem,  // nothing at ROOT, and the kernel has no such filesystem
    not_mounted,    // nothing at ROOT (no directory, or one without update)
    emulated_only,  // the lookup found nothing; an emulated one is mounted
    no_rights,      // ROOT may not be looked into, or its update file not
                    // written, by this user
    read_only,      // the filesystem is mounted read-only
    no_stamp,       // the update file can be read but holds no stamp
    stale_stamp,    // the stamp is not the current time
    refresh_failed, // the write of the refresh request fails (the
                    // filesystem could not get the hypervisor's data)
    no_cpus,        // ROOT has no cpus directory
    no_systems,     // ROOT has no systems directory
    busy,           // the refresh was refused: one took place this second
    changed,        // the data was refreshed while being read
    recorded,       // a failure read back from a recording, with its cause
};

// A short stable name of the cause, for labels and counters:
// "no_filesystem", "not_mounted", "emulated_only", "no_rights", "read_only",
// "no_stamp", "stale_stamp", "refresh_failed", "no_cpus", "no_systems",
// "busy", "changed".
const char *cause_name(Cause cause);

struct Diagnosis {
    Cause cause;
    // One line without a newline: what is wrong, then "; " and what to do.
    std::string message;
    // Whether the same request may well succeed in a later second.
    [[nodiscard]] bool transient() const { return cause == Cause::busy || cause == Cause::changed; }
};

// What is known about the failed request besides ROOT.
struct FailureContext {
    // ROOT came from the mount table lookup, not from the user.
    bool looked_up = false;
    // The stamp of the update file just before the request, when it could
    // be read (see read_update_stamp).
    std::optional<long> stamp_before;
};

// The update stamp as the library reads it: the number at the start of
// ROOT/update where that file can be read, its modification time where
// reading it is refused (as on a real system, whose update file is write
// only). Nothing when neither works.
std::optional<long> read_update_stamp(const std::string &root);

// The likely cause of the failed snapshot of root, looked for in this
// order: root missing, no directory or not to be looked into by this user,
// its update file missing (with a hint that depends on /proc/filesystems
// and on an emulated filesystem in /etc/mtab), no right to write the
// update file, a stamp that is missing; where the stamp did not advance
// over the request or is not current, the request made once more, whose
// failed write is the cause (busy where it is refused for a refresh in this
// second); a stamp still not current, no cpus or systems directory, and
// else a refused or overtaken refresh: busy when the stamp did not change
// over the request, changed when it did.
Diagnosis diagnose_failure(const std::string &root, const FailureContext &context);

} // namespace varnok::tool

#endif
