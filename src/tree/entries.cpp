// SPDX-License-Identifier: MIT
#include <errno.h>
#include <sys/stat.h>

#include "tree.h"

namespace varnok {

// Tells a directory that is gone, open but with no links left, from one that merely could not be
// opened.
bool still_linked(int dir_fd) {
    struct stat status {};
    return fstat(dir_fd, &status) == 0 && status.st_nlink > 0;
}

bool is_resource_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR;
}

} // namespace varnok
