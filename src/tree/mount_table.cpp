// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "tree/mount_table.h"

namespace varnok {

char mount_point_buffer[MOUNT_POINT_SIZE];

namespace {

inline constexpr const char FILESYSTEM_TYPE[] = VARNOK_FILESYSTEM_TYPE;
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

// Reads the table from its descriptor through a buffer on the stack and
// hands it out line by line exactly as fgets would.
class TableReader {
  public:
    explicit TableReader(int fd) noexcept : fd_(fd) {}

    // The next line into line, at most size - 1 bytes up to and including
    // its newline, then a terminator. False at the end of the table or on an
    // error of a read, when nothing was taken, as fgets gives null.
    bool next_line(char *line, int size) {
        size_t copied = 0;
        const auto limit = static_cast<size_t>(size) - 1;
        while (copied < limit && fill()) {
            const size_t room = limit - copied;
            const size_t available = end_ - begin_;
            const size_t wanted = available < room ? available : room;
            const auto *newline = static_cast<const char *>(memchr(buffer_ + begin_, '\n', wanted));
            const size_t taken =
                newline == nullptr ? wanted : static_cast<size_t>(newline - (buffer_ + begin_)) + 1;
            memcpy(line + copied, buffer_ + begin_, taken);
            copied += taken;
            begin_ += taken;
            if (newline != nullptr) {
                break;
            }
        }
        if (failed_ || copied == 0) {
            return false;
        }
        line[copied] = '\0';
        return true;
    }

    // Whether a read failed: the table was not read to its end.
    [[nodiscard]] bool failed() const noexcept { return failed_; }

  private:
    // Whether bytes are waiting, after reading more where none were.
    bool fill() {
        if (begin_ < end_) {
            return true;
        }
        if (at_end_) {
            return false;
        }
        const ssize_t count = read(fd_, buffer_, sizeof buffer_);
        if (count <= 0) {
            at_end_ = true;
            failed_ = count < 0;
            return false;
        }
        begin_ = 0;
        end_ = static_cast<size_t>(count);
        return true;
    }

    int fd_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
    char buffer_[MOUNT_READ_SIZE];
};

// Reads the next entry of the table into line and points at its directory
// and type fields, still escaped (null where the line has fewer fields).
// False at the end of the table. Lines are taken exactly as the C library's
// getmntent_r takes them: a line longer than the buffer is cut there and the
// rest of it dropped, blanks and tabs at the end of a whole line dropped,
// empty lines and comment lines skipped, fields split at runs of blanks and
// tabs. Only the fields the lookup needs are split off, and the numbers at
// the end, which getmntent_r converts with sscanf for every line, are left
// alone: that conversion was most of the lookup's time.
bool read_entry(TableReader &mounts, char *line, int size, char **directory, char **type) {
    char *head = nullptr;
    do {
        if (!mounts.next_line(line, size)) {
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
            while (mounts.next_line(rest, sizeof rest)) {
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

// The first directory of the type in the table open as fd, decoded, or
// null; line holds it. failed tells whether a read failed before it.
const char *first_of_type(int fd, char *line, bool *failed) {
    TableReader mounts(fd);
    char *directory = nullptr;
    char *type = nullptr;
    while (read_entry(mounts, line, MOUNT_LINE_SIZE, &directory, &type)) {
        // A line with a type has a directory before it.
        if (type != nullptr && directory != nullptr &&
            strcmp(decode_field(type), FILESYSTEM_TYPE) == 0) {
            *failed = false;
            return decode_field(directory);
        }
    }
    *failed = mounts.failed();
    return nullptr;
}

bool same_status(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

// The kernel's table reports a mount or unmount in the namespace since the
// descriptor was opened as an urgent condition (a file bound over it among
// them); its status never changes, and the status of the path itself, the
// link to it, tells when another file took the link's place. A plain file
// never reports one; its status changes with its contents, and the status
// of the file the path leads to tells when the path names another one. A
// failed check counts as a change.
//
// Both checks are made on every level, the link's as well: a fresh read
// opens the path anew, and a link put in place of the table's (a plain file
// among them, which may name any directory, so that no level's value is
// beyond change) gives another answer from that moment on, with no mount in
// the namespace to report it. A check once per call, before the walk or
// after it, would miss a link replaced and put back in between, whose
// levels a fresh read would have decided from the other file.
bool MountTable::changed() const {
    if (!table_.valid()) {
        return true;
    }
    pollfd urgent{table_.get(), POLLPRI, 0};
    if (poll(&urgent, 1, 0) != 0) {
        return true;
    }
    struct stat now {};
    if (kernel_) {
        return lstat(path_, &now) != 0 || !same_status(now, path_status_);
    }
    return stat(path_, &now) != 0 || !same_status(now, status_);
}

// Opens the table again and looks it up. Without blocking, so that a FIFO in
// its place reads as an empty table instead of waiting for a writer.
void MountTable::read_again() {
    // The link's status is taken before the open: a file put in its place
    // after this shows at the next look. A plain file's status is taken from
    // the descriptor before the read, so that it is the status of the file
    // read, and a change after it shows at the next look as well. The
    // kernel's table needs no status beside the link's.
    if (lstat(path_, &path_status_) != 0) {
        path_status_ = {};
    }
    table_.reset(open(path_, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int error = errno;
    memcpy(answer_, DEFAULT_MOUNT_POINT, sizeof DEFAULT_MOUNT_POINT);
    unknown_ = !table_.valid() &&
               (error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR);
    if (!table_.valid()) {
        return;
    }
    struct statfs filesystem {};
    kernel_ = fstatfs(table_.get(), &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC;
    if (!kernel_ && fstat(table_.get(), &status_) != 0) {
        status_ = {};
    }
    char line[MOUNT_LINE_SIZE];
    bool failed = false;
    const char *directory = first_of_type(table_.get(), line, &failed);
    if (failed) {
        // A table read in part says nothing about the mount; the next look
        // reads it again.
        unknown_ = true;
        table_.reset(-1);
        return;
    }
    // A directory that does not fit is not cut: a cut text would name some
    // other directory. The default stays in place instead.
    if (directory != nullptr && strlen(directory) < MOUNT_POINT_SIZE) {
        memcpy(answer_, directory, strlen(directory) + 1);
    }
}

const char *MountTable::find(bool *unknown) {
    if (changed()) {
        read_again();
    }
    memcpy(mount_point_buffer, answer_, strlen(answer_) + 1);
    if (unknown != nullptr) {
        *unknown = unknown_;
    }
    return mount_point_buffer;
}

const char *find_mount_point(const char *table, bool *unknown) {
    MountTable lookup(table);
    return lookup.find(unknown);
}

} // namespace varnok
