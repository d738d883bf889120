// SPDX-License-Identifier: MIT
#include <limits.h>
#include <string.h>

#include "tree.h"

namespace varnok {

namespace {

// Joins the pieces with "/" into the buffer exactly as the formats "%s/%s",
// "%s/%s/%s" and "%s/%s/%s/%s" of snprintf would, without parsing a format
// for every path: as much of the text as fits, always terminated. Returns
// whether the whole text fit.
bool join(PathBuffer &buffer, const char *const *pieces, size_t count) {
    size_t length = 0; // of the whole text, also the part that did not fit
    const auto append = [&buffer, &length](const char *text, size_t size) {
        if (length < PATH_BUFFER_SIZE - 1) {
            const size_t room = PATH_BUFFER_SIZE - 1 - length;
            memcpy(buffer + length, text, size < room ? size : room);
        }
        length += size;
    };
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            append("/", 1);
        }
        append(pieces[i], strlen(pieces[i]));
    }
    if (length > INT_MAX) {
        // Beyond what snprintf can count: it fails and leaves no text.
        buffer[0] = '\0';
        return false;
    }
    buffer[length < PATH_BUFFER_SIZE ? length : PATH_BUFFER_SIZE - 1] = '\0';
    return length < PATH_BUFFER_SIZE;
}

} // namespace

bool compose_path(PathBuffer &buffer, const char *a, const char *b) {
    const char *const pieces[] = {a, b};
    return join(buffer, pieces, 2);
}

bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c) {
    const char *const pieces[] = {a, b, c};
    return join(buffer, pieces, 3);
}

bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c, const char *d) {
    const char *const pieces[] = {a, b, c, d};
    return join(buffer, pieces, 4);
}

} // namespace varnok
