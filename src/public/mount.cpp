// SPDX-License-Identifier: MIT
#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>

#include "public.h"

namespace varnok {

char mount_point_buffer[MOUNT_POINT_SIZE];

namespace {

inline constexpr const char FILESYSTEM_TYPE[] = "s390_hypfs";
inline constexpr size_t MOUNT_READ_SIZE = 8192;

// Undoes the escapes of a mount table field in place, exactly as the C
// library's mount table reader does: \040 (space), \011 (tab), \012 (newline),
// \134 and \\ (backslash); any other backslash stays as it is.
char *decode_field(char *field) {
    const char *read = field;
    char *write = field;
    do {
        if (read[0] == '\\' && read[1] == '0' && read[2] == '4' && read[3] == '0') {
            *write++ = ' ';
            read += 3;
        } else if (read[0] == '\\' && read[1] == '0' && read[2] == '1' && read[3] == '1') {
            *write++ = '\t';
            read += 3;
        } else if (read[0] == '\\' && read[1] == '0' && read[2] == '1' && read[3] == '2') {
            *write++ = '\n';
            read += 3;
        } else if (read[0] == '\\' && read[1] == '\\') {
            *write++ = '\\';
            read += 1;
        } else if (read[0] == '\\' && read[1] == '1' && read[2] == '3' && read[3] == '4') {
            *write++ = '\\';
            read += 3;
        } else {
            *write++ = *read;
        }
    } while (*read++ != '\0');
    return field;
}

// Reads the next entry of the table into line and points at its directory
// and type fields, still escaped (null where the line has fewer fields).
// False at the end of the table. Lines are taken exactly as the C library's
// getmntent_r takes them: a line longer than the buffer is cut there and the
// rest of it dropped, blanks and tabs at the end of a whole line dropped,
// empty lines and comment lines skipped, fields split at runs of blanks and
// tabs. Only the fields the lookup needs are split off, and the numbers at
// the end, which getmntent_r converts with sscanf for every line, are left
// alone: that conversion was most of the lookup's time.
bool read_entry(FILE *mounts, char *line, int size, char **directory, char **type) {
    char *head = nullptr;
    do {
        if (fgets_unlocked(line, size, mounts) == nullptr) {
            return false;
        }
        char *end = strchr(line, '\n');
        if (end != nullptr) {
            while (end != line && (end[-1] == ' ' || end[-1] == '\t')) {
                --end;
            }
            *end = '\0';
        } else {
            char rest[1024];
            while (fgets_unlocked(rest, sizeof rest, mounts) != nullptr) {
                if (strchr(rest, '\n') != nullptr) {
                    break;
                }
            }
        }
        head = line + strspn(line, " \t");
    } while (head[0] == '\0' || head[0] == '#');
    char *fields[3] = {};
    for (char *&field : fields) {
        field = strsep(&head, " \t");
        if (head != nullptr) {
            head += strspn(head, " \t");
        }
    }
    *directory = fields[1];
    *type = fields[2];
    return true;
}

void set_mount_point(const char *directory) {
    const size_t length = strlen(directory);
    // A directory that does not fit is not cut: a cut text would name some
    // other directory. The default stays in place instead.
    if (length < MOUNT_POINT_SIZE) {
        memcpy(mount_point_buffer, directory, length + 1);
    }
}

} // namespace

const char *find_mount_point(const char *table, bool *unknown) {
    FILE *mounts = setmntent(table, "r");
    const int error = errno;
    memcpy(mount_point_buffer, DEFAULT_MOUNT_POINT, sizeof DEFAULT_MOUNT_POINT);
    if (unknown != nullptr) {
        *unknown = mounts == nullptr && (error == EMFILE || error == ENFILE || error == ENOMEM);
    }
    if (mounts == nullptr) {
        return mount_point_buffer;
    }
    // The stream reads the table through a buffer of its own, in a few large
    // reads; by itself the C library would size a heap buffer with a status
    // call and read in pieces of the file's block size, 1 KiB for the
    // kernel's table.
    char buffer[MOUNT_READ_SIZE];
    (void)setvbuf(mounts, buffer, _IOFBF, sizeof buffer);
    char line[MOUNT_LINE_SIZE];
    char *directory = nullptr;
    char *type = nullptr;
    while (read_entry(mounts, line, sizeof line, &directory, &type)) {
        // A line with a type has a directory before it.
        if (type != nullptr && directory != nullptr &&
            strcmp(decode_field(type), FILESYSTEM_TYPE) == 0) {
            set_mount_point(decode_field(directory));
            break;
        }
    }
    (void)endmntent(mounts);
    return mount_point_buffer;
}

} // namespace varnok

extern "C" VARNOK_EXPORT const char *get_hypervisor_rootpath(void) {
    return varnok::find_mount_point(varnok::MOUNT_TABLE);
}
