// SPDX-License-Identifier: MIT
#include "diagnose.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace varnok::tool {

namespace {

// The directory the kernel provides for the filesystem.
inline constexpr const char KERNEL_MOUNT_POINT[] = "/sys/hypervisor/s390";
inline constexpr const char DEFAULT_ROOT[] = "/sys/hypervisor";

std::string mount_hint(const std::string &root) {
    // The library's fallback root means that the mount table had no entry.
    const std::string target = root == DEFAULT_ROOT ? KERNEL_MOUNT_POINT : root;
    return "mount it with 'mount -t s390_hypfs none " + target + "'";
}

} // namespace

std::string diagnose_failure(const std::string &root) {
    struct stat status {};
    if (stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return root + ": no such directory: the hypervisor filesystem is not mounted; " +
               mount_hint(root);
    }
    const std::string update = root + "/update";
    if (lstat(update.c_str(), &status) != 0) {
        return root + ": no update file: the hypervisor filesystem is not mounted there; " +
               mount_hint(root);
    }
    if (access(update.c_str(), W_OK) != 0) {
        if (errno == EROFS) {
            return update + ": read-only filesystem: remount it read-write";
        }
        return update + ": " + std::strerror(errno) +
               ": run as root, or mount the filesystem with uid= or gid= options that give this "
               "user the right to write it";
    }
    return root + ": no consistent snapshot: the data could not be refreshed or changed while "
                  "being read; try again";
}

} // namespace varnok::tool
