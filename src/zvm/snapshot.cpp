// SPDX-License-Identifier: MIT
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "export.h"
#include "tree/refresh_guard.h"
#include "zvm.h"

namespace varnok {

namespace {

bool is_zvm_type(const char *type) {
    return strcmp(type, ZVM_TYPE) == 0;
}

void release(zvm_record *record) {
    free(record->guests);
    free(record);
}

// One walk under the guard's refresh: a record of the tree, or null with
// *error set (EAGAIN when another refresh came between, EMEDIUMTYPE for a
// tree of another layout).
zvm_record *take_attempt(RefreshGuard &guard, const char *root, int *error) {
    auto *record = static_cast<zvm_record *>(calloc(1, sizeof(zvm_record)));
    if (record == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    *error = read_guests(root, record);
    if (*error == 0) {
        bool has_type = false;
        if (!confirm_walk(guard, record->type, &has_type)) {
            *error = EAGAIN;
        } else if (!has_type || !is_zvm_type(record->type)) {
            *error = EMEDIUMTYPE;
        } else {
            record->stamp = guard.first;
            return record;
        }
    }
    release(record);
    return nullptr;
}

} // namespace

} // namespace varnok

extern "C" VARNOK_EXPORT zvm_record *get_zvm_info(const char *root) {
    using namespace varnok;
    if (root == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    RefreshGuard guard;
    int error = request_refresh(guard, root);
    // The type read around the request tells another layout (or a tree
    // without a type) at once; the read after the walk confirms it.
    if (error == 0 && (!guard.had_type || !is_zvm_type(guard.type_before))) {
        error = EMEDIUMTYPE;
    }
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    for (int attempt = 0; attempt < SNAPSHOT_ATTEMPTS; ++attempt) {
        zvm_record *record = take_attempt(guard, root, &error);
        if (record != nullptr) {
            return record;
        }
        if (error == EMEDIUMTYPE) {
            break; // a tree of one refresh, of another layout
        }
    }
    errno = error;
    return nullptr;
}

extern "C" VARNOK_EXPORT void release_zvm_info(zvm_record *info) {
    if (info != nullptr) {
        varnok::release(info);
    }
}
