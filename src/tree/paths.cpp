#include <stdio.h>

#include "tree.h"

namespace varnok {

namespace {

bool fits(PathBuffer &buffer, int length) {
    if (length < 0) {
        buffer[0] = '\0';
        return false;
    }
    return static_cast<size_t>(length) < PATH_BUFFER_SIZE;
}

} // namespace

bool compose_path(PathBuffer &buffer, const char *a, const char *b) {
    return fits(buffer, snprintf(buffer, PATH_BUFFER_SIZE, "%s/%s", a, b));
}

bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c) {
    return fits(buffer, snprintf(buffer, PATH_BUFFER_SIZE, "%s/%s/%s", a, b, c));
}

bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c, const char *d) {
    return fits(buffer, snprintf(buffer, PATH_BUFFER_SIZE, "%s/%s/%s/%s", a, b, c, d));
}

} // namespace varnok
