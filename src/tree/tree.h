// SPDX-License-Identifier: MIT
// Reading the hypervisor filesystem: paths, single values, directory
// listings and the gathering of one level into records. Nothing here is
// exported from the shared object.
#ifndef VARNOK_TREE_TREE_H
#define VARNOK_TREE_TREE_H

#include <stddef.h>
#include <stdint.h>

#include "hypervisor_snapshot.h"

namespace varnok {

// A composed path holds at most PATH_BUFFER_SIZE - 1 characters.
inline constexpr size_t PATH_BUFFER_SIZE = 4096;
using PathBuffer = char[PATH_BUFFER_SIZE];

// Size passed to read_first_line for the 261-byte text fields.
inline constexpr int TEXT_READ_SIZE = 260;
// Bytes of a listed name copied into a record's name field.
inline constexpr size_t NAME_COPY_LIMIT = 260;

// Once on, every update stamp comes from the file's modification time. It
// turns on the first time the open of a stamp file for reading is refused
// (for want of rights, or a missing file; not for want of descriptors or
// memory, nor when interrupted) and never turns off.
extern bool stamp_from_mtime;

// Joins the pieces with "/" into the buffer, cutting the text at the buffer's
// end. Returns whether the whole path fit.
bool compose_path(PathBuffer &buffer, const char *a, const char *b);
bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c);
bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c, const char *d);

// The value files are opened with openat relative to dir_fd, which may be
// AT_FDCWD with a path, and read without stdio into a small buffer on the
// stack: a value of the hypervisor filesystem takes one read.

// One unsigned decimal number from the start of the file, as "%llu" scans
// it: white space, an optional sign (a minus negates in unsigned
// arithmetic), digits, all ones past the range; what follows is ignored.
// 0 and the value stored, or -1 with the output untouched.
int read_counter_at(int dir_fd, const char *name, uint64_t *value);
int read_counter(const char *path, uint64_t *value);

// The update stamp: the number in the file as "%ld" scans it (saturated at
// the range of long), or its modification time once stamp_from_mtime is on. 0 and the stamp stored,
// or -1 with it untouched; -1 also when the file cannot be opened for want of resources.
int read_stamp(const char *path, long *stamp);

// The first line of the file as fgets reads it, at most size - 1 bytes,
// then cut at the first newline of the text; bytes of text past the
// terminator stay as they were. 0 on success, -1 when the file cannot be
// read or is empty (with a size of 1: an empty text, whatever the file holds).
int read_first_line_at(int dir_fd, const char *name, char *text, int size);
int read_first_line(const char *path, char *text, int size);

// The names in a directory that do not begin with ".", in directory order,
// as a null-terminated list. Returns the count (and a null list for 0), or -1
// and a null list.
int list_names(const char *path, char ***list);
void free_names(char **list);

// Gathers the level directory at path, and every level below it, into
// record. 0 on success, -1 on failure; the record keeps what was gathered.
int gather_level(const char *path, system_record *record);

} // namespace varnok

#endif
