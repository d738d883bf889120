// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "handles.h"
#include "tree.h"

namespace varnok {

namespace {

inline constexpr size_t LIST_GROWTH = 10;

// A name list under construction; frees itself unless released.
class NameList {
  public:
    NameList() = default;
    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;
    ~NameList() { free_names(names_); }

    // Appends a copy of name, growing the list by LIST_GROWTH slots when the
    // name and the terminating null would not fit.
    bool append(const char *name) {
        if (count_ + 2 > capacity_) {
            const size_t capacity = capacity_ + LIST_GROWTH;
            void *grown = realloc(names_, capacity * sizeof(char *));
            if (grown == nullptr) {
                return false;
            }
            names_ = static_cast<char **>(grown);
            capacity_ = capacity;
            names_[count_] = nullptr;
        }
        char *copy = strdup(name);
        if (copy == nullptr) {
            return false;
        }
        names_[count_++] = copy;
        names_[count_] = nullptr;
        return true;
    }

    [[nodiscard]] size_t count() const noexcept { return count_; }

    char **release() noexcept {
        char **names = names_;
        names_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        return names;
    }

  private:
    char **names_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

} // namespace

int list_names(const char *path, char ***list) {
    *list = nullptr;
    const DirHandle dir(opendir(path));
    if (!dir) {
        return -1;
    }
    NameList names;
    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            // A read error is not the end of the directory: a listing cut
            // short would drop CPUs or systems without a trace.
            if (errno != 0) {
                return -1;
            }
            break;
        }
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (!names.append(entry->d_name)) {
            return -1;
        }
    }
    const int count = static_cast<int>(names.count());
    *list = names.release();
    return count;
}

void free_names(char **list) {
    if (list == nullptr) {
        return;
    }
    for (char **name = list; *name != nullptr; ++name) {
        free(*name);
    }
    free(list);
}

} // namespace varnok
