// SPDX-License-Identifier: MIT
// Snapshots of trees built from the input. Each line of the input makes one
// entry below the tree's root (the root's update file is always there):
//
//   d PATH            a directory (missing parents are made)
//   f PATH CONTENT    a file; in CONTENT \n is a newline, \0 a zero byte, \\ a backslash
//   r PATH N CONTENT  a file holding CONTENT N times (at most 64 KiB)
//   n PATH N          N directories PATH0 .. PATH<N-1> (at most 24)
//   l PATH TARGET     a symbolic link; TARGET is relative ("..", names) or /dev/null
//   p PATH            a FIFO
//
// PATH is names joined by "/"; a name "@N" stands for N letters, up to the
// longest name of 255. The snapshot must be null exactly when the root has
// no cpus or no systems directory, and otherwise a tree that passes the
// checker's invariants and its comparison with the model of the directory.
// The z/VM guest snapshot of the same tree must be null with EMEDIUMTYPE
// unless hyp/type says "z/VM Hypervisor", else null exactly when systems is
// no directory, and otherwise a record equal to the z/VM model of the
// directory. No descriptor may stay open.
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hypervisor_snapshot.h"
#include "support/tree_check.h"
#include "support/zvm_tree.h"
#include "zvm_snapshot.h"

namespace {

constexpr size_t MAX_LINES = 64;
constexpr int MAX_LINKS = 12; // few enough that no lookup meets the kernel's limit
constexpr size_t MAX_REPEATED = 1 << 16;
constexpr long MAX_SIBLINGS = 24;
constexpr size_t NAME_LIMIT = 255;

int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
    return type == FTW_DP ? rmdir(path) : unlink(path);
}

void remove_tree(const std::string &root) {
    (void)nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temporary; // made once per process, removed at its exit

void remove_temporary() {
    remove_tree(temporary);
}

std::string base_directory() {
    static std::string base;
    if (base.empty()) {
        // A memory filesystem, like the hypervisor's, when there is one.
        const char *tmp = getenv("TMPDIR");
        struct stat status {};
        const std::string parent = stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode)
                                       ? "/dev/shm"
                                   : tmp != nullptr && *tmp != '\0' ? tmp
                                                                    : "/tmp";
        std::string pattern = parent + "/varnok-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            abort();
        }
        temporary = pattern;
        (void)atexit(remove_temporary);
        // Padding above the root, so that links that climb out of the tree
        // land in directories that hold nothing else.
        base = pattern;
        for (const char *pad : {"/p", "/q", "/r"}) {
            base += pad;
            (void)mkdir(base.c_str(), 0755);
        }
    }
    return base;
}

std::string_view next_word(std::string_view &line) {
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return word;
}

std::optional<long> number(std::string_view word, long limit) {
    if (word.empty() || word.size() > 7) {
        return std::nullopt;
    }
    long value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value <= limit ? std::optional<long>(value) : std::nullopt;
}

// A name of the tree, or nothing for "", ".", ".." and the unusable.
std::optional<std::string> name(std::string_view word) {
    if (word.size() > 1 && word[0] == '@') {
        if (const auto length = number(word.substr(1), NAME_LIMIT); length && *length > 0) {
            return std::string(static_cast<size_t>(*length), 'n');
        }
        return std::nullopt;
    }
    if (word.empty() || word == "." || word == ".." || word.size() > NAME_LIMIT ||
        word.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(word);
}

// The names of a path below the root; nothing for a path that is not one,
// or one that would replace the root's update file.
std::optional<std::vector<std::string>> path_names(std::string_view path) {
    std::vector<std::string> names;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const auto piece = name(path.substr(0, slash));
        if (!piece) {
            return std::nullopt;
        }
        names.push_back(*piece);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    if (names.empty() || names[0] == "update") {
        return std::nullopt;
    }
    return names;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out.push_back(c == 'n' ? '\n' : c == '0' ? '\0' : c);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A link target that stays inside the tree's padding: at most two levels
// more of ".." than the link lies deep.
std::optional<std::string> link_target(std::string_view target, size_t depth) {
    if (target == "/dev/null") {
        return std::string(target);
    }
    std::string out;
    size_t ups = 0;
    while (!target.empty()) {
        const size_t slash = target.find('/');
        const std::string_view piece = target.substr(0, slash);
        if (piece == "..") {
            if (++ups > depth + 2) {
                return std::nullopt;
            }
            out += "..";
        } else if (piece == ".") {
            out += ".";
        } else if (const auto n = name(piece)) {
            out += *n;
        } else {
            return std::nullopt;
        }
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
        if (!target.empty()) {
            out += "/";
        }
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

void write_file(const std::string &path, const std::string &contents) {
    FILE *file = fopen(path.c_str(), "wbx");
    if (file == nullptr) {
        return;
    }
    (void)fwrite(contents.data(), 1, contents.size(), file);
    (void)fclose(file);
}

// Makes the parents of the entry; false when one of them cannot be made.
bool make_parents(const std::string &root, const std::vector<std::string> &names) {
    std::string path = root;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        path += "/" + names[i];
        struct stat status {};
        if (mkdir(path.c_str(), 0755) != 0 &&
            (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
            return false;
        }
    }
    return true;
}

void build(const std::string &root, std::string_view input) {
    int links = 0;
    size_t lines = 0;
    while (!input.empty() && lines++ < MAX_LINES) {
        const size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

        const std::string_view op = next_word(line);
        const auto names = path_names(next_word(line));
        if (op.size() != 1 || !names || !make_parents(root, *names)) {
            continue;
        }
        std::string path = root;
        for (const std::string &piece : *names) {
            path += "/" + piece;
        }
        switch (op[0]) {
        case 'd':
            (void)mkdir(path.c_str(), 0755);
            break;
        case 'f':
            write_file(path, unescape(line));
            break;
        case 'r': {
            const auto count = number(next_word(line), static_cast<long>(MAX_REPEATED));
            const std::string piece = unescape(line);
            if (count && !piece.empty()) {
                std::string contents;
                for (long i = 0; i < *count && contents.size() < MAX_REPEATED; ++i) {
                    contents += piece;
                }
                write_file(path, contents);
            }
            break;
        }
        case 'n':
            if (const auto count = number(next_word(line), MAX_SIBLINGS)) {
                for (long i = 0; i < *count; ++i) {
                    (void)mkdir((path + std::to_string(i)).c_str(), 0755);
                }
            }
            break;
        case 'l':
            if (const auto target = link_target(line, names->size() - 1);
                target && links < MAX_LINKS) {
                links += symlink(target->c_str(), path.c_str()) == 0 ? 1 : 0;
            }
            break;
        case 'p':
            (void)mkfifo(path.c_str(), 0644);
            break;
        default:
            break;
        }
    }
}

// Writes the clock's time to the update file: the refresh is current, as
// the snapshot's check (a second either way) wants it.
void stamp_now(const std::string &root) {
    FILE *update = fopen((root + "/update").c_str(), "w");
    if (update == nullptr) {
        abort();
    }
    fprintf(update, "%lld\n", static_cast<long long>(time(nullptr)));
    fclose(update);
}

bool is_directory(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The z/VM guest snapshot of the tree against what the tree holds.
void check_zvm(const std::string &root, const check::Level &expected) {
    const bool zvm = expected.has_type && expected.name == "z/VM Hypervisor";
    const bool whole = zvm && is_directory(root + "/systems");
    const zvm_tree::Expected guests = zvm_tree::model(root);
    stamp_now(root);
    errno = 0;
    zvm_record *record = get_zvm_info(root.c_str());
    const int error = errno;
    if ((record != nullptr) != whole || (!zvm && error != EMEDIUMTYPE)) {
        fprintf(stderr, "z/VM snapshot %s (%s) for a tree %s\n", record ? "given" : "null",
                strerrorname_np(error),
                !zvm    ? "of another layout"
                : whole ? "with guests"
                        : "without guests");
        abort();
    }
    if (record != nullptr) {
        const std::string problems = zvm_tree::report(*record, guests);
        if (!problems.empty()) {
            fprintf(stderr, "%s", problems.c_str());
            abort();
        }
    }
    release_zvm_info(record);
}

int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        abort();
    }
    while (const dirent *entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string root = base_directory() + "/t";
    remove_tree(root);
    if (mkdir(root.c_str(), 0755) != 0) {
        abort();
    }
    build(root, std::string_view(reinterpret_cast<const char *>(data), size));
    const check::Level expected = check::model(root);

    const int descriptors = open_descriptors();
    stamp_now(root);
    system_record *snapshot = get_hypervisor_info(root.c_str());
    if (open_descriptors() != descriptors) {
        fprintf(stderr, "a descriptor was left open\n");
        abort();
    }
    if ((snapshot != nullptr) != expected.has_systems) {
        fprintf(stderr, "snapshot %s for a root %s cpus and systems\n",
                snapshot != nullptr ? "given" : "null", expected.has_systems ? "with" : "without");
        abort();
    }
    if (snapshot != nullptr) {
        const std::string problems = check::report(*snapshot, expected);
        if (!problems.empty()) {
            fprintf(stderr, "%s", problems.c_str());
            abort();
        }
    }
    release_hypervisor_info(snapshot);
    check_zvm(root, expected);
    if (open_descriptors() != descriptors) {
        fprintf(stderr, "a descriptor was left open by the z/VM snapshot\n");
        abort();
    }
    remove_tree(root);
    return 0;
}
