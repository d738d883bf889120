// SPDX-License-Identifier: MIT
#include "diagnose.h"

#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "descriptor.h"
#include "hypervisor_snapshot.h"
#include "text.h"

namespace varnok::tool {

namespace {

// Works out why a snapshot failed by probing ROOT again from the outside in. diagnose_failure runs
// its checks in a fixed order and returns the first cause found, so a later check can rely on the
// earlier ones: the path, the update file, the right to write it, its stamp, then the directories.
// FailureContext brings in what was known before the request, above all the earlier stamp, which
// tells a refused refresh from an overtaken one. The probing is not passive: refresh_failure may
// write to the update file and so move the stamp, which is therefore read again afterwards.
inline constexpr const char USUAL_MOUNT_POINT[] = "/sys/hypervisor/s390";
inline constexpr const char FILESYSTEM_TYPE[] = VARNOK_FILESYSTEM_TYPE;
// The adjacent literals join at compile time: a type of s390_hypfs gives fuse.s390_hypfs, the form
// in which a FUSE mount with that subtype stands in the mount table.
inline constexpr const char EMULATED_TYPE[] = "fuse." VARNOK_FILESYSTEM_TYPE;
inline constexpr const char MOUNT_TABLE[] = VARNOK_MOUNT_TABLE;
inline constexpr const char KERNEL_FILESYSTEMS[] = "/proc/filesystems";
// In seconds, allowed on both sides of the present time, ends included.
inline constexpr long CLOCK_TOLERANCE = VARNOK_STAMP_TOLERANCE;

// Lets unique_ptr close the table on each return path; unique_ptr does not call it for a null
// table.
struct MountTableClose {
    void operator()(FILE *table) const { (void)endmntent(table); }
};

// Follows symbolic links. A failing stat counts as no directory, so a missing one and one that may
// not be reached look the same to the caller.
bool is_directory(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the running kernel has the filesystem, by its list of filesystem
// types ("nodev\ts390_hypfs" lines).
bool kernel_has_filesystem() {
    // If the list cannot be opened, the loop does not run and the answer is false, which leads
    // absent() to no_filesystem.
    std::ifstream list(KERNEL_FILESYSTEMS);
    std::string line;
    while (std::getline(list, line)) {
        // The type follows the last tab: "nodev\ts390_hypfs" has it at 5, so the name starts at 6.
        // A line without a tab is compared whole.
        const size_t tab = line.rfind('\t');
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == FILESYSTEM_TYPE) {
            return true;
        }
    }
    return false;
}

// The directory of the first emulated filesystem in the mount table.
std::optional<std::string> emulated_mount() {
    const std::unique_ptr<FILE, MountTableClose> table(setmntent(MOUNT_TABLE, "re"));
    if (!table) {
        return std::nullopt;
    }
    struct mntent entry {};
    // The strings of entry point into this buffer, so the directory is copied into a std::string
    // before the buffer goes out of scope.
    char line[8192];
    while (getmntent_r(table.get(), &entry, line, sizeof line) != nullptr) {
        if (std::strcmp(entry.mnt_type, EMULATED_TYPE) == 0) {
            return std::string(entry.mnt_dir);
        }
    }
    return std::nullopt;
}

// What to do when ROOT is not the filesystem: mount it where the kernel has
// it, use the emulated one that is mounted, or try the demonstration.
Diagnosis absent(const std::string &what, const FailureContext &context) {
    // An emulated mount is suggested just where ROOT came from the lookup; a user who named a
    // directory gets told about that directory instead.
    if (context.looked_up) {
        if (const auto emulated = emulated_mount()) {
            return {Cause::emulated_only,
                    "no s390 hypervisor filesystem is mounted, but an emulated one (" +
                        std::string(EMULATED_TYPE) + ") is mounted at " + *emulated +
                        "; give that directory as ROOT to read it"};
        }
    }
    if (kernel_has_filesystem()) {
        return {Cause::not_mounted, what +
                                        "; the s390 hypervisor filesystem is usually mounted at " +
                                        USUAL_MOUNT_POINT + " with 'mount -t " + FILESYSTEM_TYPE +
                                        " none " + USUAL_MOUNT_POINT + "'"};
    }
    return {Cause::no_filesystem,
            what + ", and this kernel has no s390 hypervisor filesystem (only s390 machines have "
                   "one); --demo shows a demonstration tree instead"};
}

std::string seconds_text(long seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Diagnosis no_access(const std::string &path, int error) {
    return {Cause::no_rights, path + ": " + std::strerror(error) +
                                  ": this user may not look into it (or into a directory above "
                                  "it); run as root, or as a user who may"};
}

// What keeps ROOT from being read at all: it is missing, no directory, or
// may not be looked into, or it has no update file. Nothing when it is a
// directory with an update file.
std::optional<Diagnosis> path_failure(const std::string &root, const FailureContext &context) {
    struct stat status {};
    if (stat(root.c_str(), &status) != 0) {
        // Saved at once, since building the message strings below may change errno.
        const int error = errno;
        switch (error) {
        case EACCES:
            return no_access(root, error);
        case ENOENT:
            return absent(root + ": no such directory", context);
        case ENOTDIR:
            return absent(root + ": not a directory", context);
        default:
            return absent(root + ": " + std::strerror(error), context);
        }
    }
    // stat succeeds on a regular file, so this case does not come up as ENOTDIR above, which means
    // that a component before the last is no directory.
    if (!S_ISDIR(status.st_mode)) {
        return absent(root + ": not a directory", context);
    }
    const std::string update = root + "/update";
    // lstat accepts whatever stands under that name, even a dangling link; whether it can be
    // written is tested later.
    if (lstat(update.c_str(), &status) != 0) {
        const int error = errno;
        // The stat of root needs search permission just on the directories above it, while this
        // one needs it on root too, so EACCES can first show up here.
        if (error == EACCES) {
            return no_access(root, error);
        }
        return absent(root + " is no s390 hypervisor filesystem: it has no update file", context);
    }
    return std::nullopt;
}

// Makes the refresh request as the library does: "1" written to the
// update file. 0, or the error of the open or the write.
int request_refresh(const std::string &update) {
    // Without O_CREAT a missing file is not made. O_NONBLOCK makes a FIFO without a reader fail
    // with ENXIO instead of waiting, and O_NOFOLLOW makes a symbolic link fail with ELOOP.
    const Descriptor file(
        open(update.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (file.get() < 0) {
        return errno;
    }
    const char request = '1';
    const ssize_t written = write(file.get(), &request, 1);
    if (written == 1) {
        return 0;
    }
    // A write of 0 bytes sets no errno, so EIO stands in for it; otherwise a stale 0 could pass
    // for success. The result is evaluated before the destructor closes the file, so close()
    // cannot alter it.
    return written < 0 ? errno : EIO;
}

Diagnosis refused(const std::string &root) {
    return {Cause::busy, root + ": the refresh was refused: the data was refreshed in this "
                                "second already (by another program), and the filesystem "
                                "allows one refresh a second; try again"};
}

// Where the stamp did not advance over the failed call, or is not current,
// the library's request may have failed: made once more, its failure is
// the cause. A refusal for a refresh in this second is, where the stamp is
// current; where it is not, that refresh took place and the stamp is off
// the clock. Nothing where the request goes through now.
std::optional<Diagnosis> refresh_failure(const std::string &root, const FailureContext &context,
                                         long stamp, long now) {
    // If the tolerance were 2 and now 1000, stamps from 998 to 1002 would be current.
    const bool current = stamp >= now - CLOCK_TOLERANCE && stamp <= now + CLOCK_TOLERANCE;
    // An empty stamp_before compares unequal to a number, so a current stamp with no known
    // predecessor also ends here, without a new request.
    if (current && context.stamp_before != stamp) {
        return std::nullopt;
    }
    // This is a real refresh: where it succeeds, the stamp read before it is out of date, and the
    // caller has to read it again.
    const int error = request_refresh(root + "/update");
    if (error == 0) {
        return std::nullopt;
    }
    if (error == EBUSY) {
        // With a stamp off the clock, nothing is returned here, so that diagnose_failure goes on
        // to report stale_stamp rather than busy.
        return current ? std::optional<Diagnosis>(refused(root)) : std::nullopt;
    }
    return Diagnosis{Cause::refresh_failed,
                     "the refresh request failed: " + std::string(std::strerror(error)) +
                         " (writing " + root +
                         "/update); the filesystem could not get the hypervisor's data and "
                         "shows none until a refresh succeeds (the kernel's log may say why)"};
}

} // namespace

const char *cause_name(Cause cause) {
    // Without a default label, compilers can warn when a new enumerator has no case here; the
    // return at the end serves values outside the enumeration.
    switch (cause) {
    case Cause::no_filesystem:
        return "no_filesystem";
    case Cause::not_mounted:
        return "not_mounted";
    case Cause::emulated_only:
        return "emulated_only";
    case Cause::no_rights:
        return "no_rights";
    case Cause::read_only:
        return "read_only";
    case Cause::no_stamp:
        return "no_stamp";
    case Cause::stale_stamp:
        return "stale_stamp";
    case Cause::refresh_failed:
        return "refresh_failed";
    case Cause::no_cpus:
        return "no_cpus";
    case Cause::no_systems:
        return "no_systems";
    case Cause::busy:
        return "busy";
    case Cause::changed:
        return "changed";
    case Cause::recorded:
        return "recorded";
    }
    return "unknown";
}

std::optional<long> read_update_stamp(const std::string &root) {
    const std::string update = root + "/update";
    // Not blocking: a FIFO in its place must not wait for a writer.
    const Descriptor file(open(update.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Once the file opens for reading, its content decides: an empty or unparsable one gives
    // nothing and does not fall back to the modification time.
    if (file.get() >= 0) {
        // Zeroed, and read one byte short of its size, so the text stays terminated for strtol.
        char text[32] = {};
        const ssize_t length = read(file.get(), text, sizeof text - 1);
        if (length <= 0) {
            return std::nullopt;
        }
        char *end = nullptr;
        errno = 0;
        const long stamp = std::strtol(text, &end, 10);
        // No digits leave end at text, and an overflow sets errno to ERANGE. Text after the number
        // is ignored: "1700000000\n" gives 1700000000.
        if (end == text || errno != 0) {
            return std::nullopt;
        }
        return stamp;
    }
    // These errors speak of the process, the system or an interruption, not of a file that refuses
    // reading, so the modification time must not be taken for the stamp.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR) {
        return std::nullopt;
    }
    struct stat status {};
    if (stat(update.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<long>(status.st_mtim.tv_sec);
}

Diagnosis diagnose_failure(const std::string &root, const FailureContext &context) {
    if (std::optional<Diagnosis> failure = path_failure(root, context)) {
        return *std::move(failure);
    }
    const std::string update = root + "/update";
    // access() tests the real user ID, not the effective one. For root the mode bits do not refuse
    // writing, but a read-only mount still does, with EROFS.
    if (access(update.c_str(), W_OK) != 0) {
        const int error = errno;
        if (error == EROFS) {
            return {Cause::read_only, update + ": " + std::strerror(error) +
                                          ": the filesystem is mounted read-only; remount it "
                                          "read-write with 'mount -o remount,rw " +
                                          root + "'"};
        }
        return {Cause::no_rights,
                update + ": " + std::strerror(error) +
                    ": refreshing the data needs the right to write this file; run as root, or "
                    "mount the filesystem with the uid= or gid= option of this user or group"};
    }
    std::optional<long> stamp = read_update_stamp(root);
    if (!stamp) {
        return {Cause::no_stamp,
                update + " holds no time stamp, so no refresh can be checked; the update file of "
                         "the s390 hypervisor filesystem cannot be read and is stamped by its "
                         "modification time"};
    }
    // Taken once, before a request that may be repeated; a stamp set by that request can thus be
    // slightly later than now, which the tolerance absorbs.
    const long now = static_cast<long>(std::time(nullptr));
    if (std::optional<Diagnosis> failure = refresh_failure(root, context, *stamp, now)) {
        return *std::move(failure);
    }
    // The request went through this time: the stamp it gave.
    stamp = read_update_stamp(root).value_or(*stamp);
    if (*stamp < now - CLOCK_TOLERANCE || *stamp > now + CLOCK_TOLERANCE) {
        // Kept positive for the text: a stamp of 1000 at 1300 gives "300 seconds ago", one of 1300
        // at 1000 gives "300 seconds ahead of the clock".
        const long off = *stamp < now ? now - *stamp : *stamp - now;
        return {Cause::stale_stamp,
                "the data was last refreshed at " + stamp_text(*stamp) + ", " + seconds_text(off) +
                    (*stamp < now ? " ago" : " ahead of the clock") +
                    ": the refresh did not take effect; check the system clock, and that " + root +
                    " is the live filesystem and not a copy"};
    }
    if (!is_directory(root + "/cpus")) {
        return {Cause::no_cpus,
                root + " has no cpus directory, and a snapshot needs the hypervisor's CPUs; a "
                       "partition sees them only with global performance data authority (in its "
                       "security settings)"};
    }
    if (!is_directory(root + "/systems")) {
        return {Cause::no_systems, root +
                                       " has no systems directory, and a snapshot needs the "
                                       "list of systems; " +
                                       root + " is not a whole hypervisor filesystem"};
    }
    // By now the stamp is current and both directories exist. An unknown earlier stamp cannot show
    // a refusal, so it ends as changed.
    if (context.stamp_before && *context.stamp_before == *stamp) {
        return refused(root);
    }
    return {Cause::changed, root + ": the data was refreshed again while it was being read, so "
                                   "the snapshot would not have been consistent; try again"};
}

} // namespace varnok::tool
