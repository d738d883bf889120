// SPDX-License-Identifier: MIT
#include "fixture_tree.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {
namespace {

// The search starts at index 1, so the leading slash of an absolute path is no empty component.
// For "/tmp/t/cpus/0/type" it makes "/tmp", "/tmp/t", "/tmp/t/cpus" and "/tmp/t/cpus/0" and leaves
// the last component to the caller. Results are ignored because parents often exist already.
void make_parents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        (void)mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

// With FTW_DEPTH a directory arrives as FTW_DP after its contents, when rmdir can succeed. A
// nonzero return ends the walk.
int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
    if (type == FTW_DP) {
        return rmdir(path);
    }
    return unlink(path);
}

// FTW_DNR marks a directory that cannot be read, so it needs the new mode too. Files are left
// alone: removing one depends on its directory's mode.
int open_up(const char *path, const struct stat *status, int type, struct FTW *) {
    if (type == FTW_D || type == FTW_DNR) {
        (void)chmod(path, 0700);
    }
    (void)status;
    return 0;
}

} // namespace

Tree::Tree(std::initializer_list<Entry> entries) : Tree(std::vector<Entry>(entries)) {}

Tree::Tree(const std::vector<Entry> &entries) {
    const char *base = getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/varnok-fixture-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp creates the directory with mode 0700, hence the wider mode given next.
    root_ = pattern;
    (void)chmod(root_.c_str(), 0755);
    add(entries);
}

Tree::~Tree() {
    // Directories may have lost their write or search bits; give them back
    // first so that everything below can be removed.
    (void)nftw(root_.c_str(), open_up, 16, FTW_PHYS);
    (void)nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void Tree::add(const std::vector<Entry> &entries) {
    for (const Entry &entry : entries) {
        const std::string full = path(entry.path);
        make_parents(full);
        switch (entry.kind) {
        case Kind::file:
            write_file(full, entry.contents);
            break;
        // The result is ignored, so a directory that already exists as another entry's parent is
        // accepted.
        case Kind::dir:
            (void)mkdir(full.c_str(), 0755);
            break;
        case Kind::symlink:
            if (symlink(entry.contents.c_str(), full.c_str()) != 0) {
                throw std::runtime_error("symlink failed: " + full);
            }
            break;
        case Kind::fifo:
            if (mkfifo(full.c_str(), 0644) != 0) {
                throw std::runtime_error("mkfifo failed: " + full);
            }
            break;
        }
    }
    // Deepest first, so that a directory closed to writing is changed last.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Mode 0 means that the default stays. Links are skipped because chmod would follow them
        // and change the target. The reverse walk is deepest first only if the list names a
        // directory before its contents.
        if (it->mode != 0 && it->kind != Kind::symlink) {
            (void)chmod(path(it->path).c_str(), it->mode);
        }
    }
}

// The table's text needs the root of tree_, so tree_ must stay declared before table_.
MountedTree::MountedTree(const std::vector<Entry> &entries)
    : tree_(entries), table_{file("mtab", "none " + tree_.root() + " s390_hypfs rw 0 0\n")} {}

std::string Tree::path(const std::string &relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

void write_file(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out << contents;
}

// A file that cannot be opened reads as an empty string, without an exception.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The old directory is removed only once the copy is complete, since each step runs only if the
// one before succeeded. The path stands in single quotes and must contain none itself.
void rebuild_directory(const std::string &path) {
    const std::string copy = path + ".new";
    const std::string command = "cp -a '" + path + "' '" + copy + "' && rm -rf '" + path +
                                "' && mv '" + copy + "' '" + path + "'";
    if (system(command.c_str()) != 0) {
        throw std::runtime_error("cannot rebuild " + path);
    }
}

std::vector<Entry> cpu(const std::string &prefix, const std::string &type,
                       const std::string &mgmtime, const std::string &cputime,
                       const std::string &onlinetime) {
    // The directory comes first, so add applies its mode after those of the files in it.
    std::vector<Entry> entries{dir(prefix)};
    const std::pair<const char *, const std::string *> values[] = {
        {"type", &type}, {"mgmtime", &mgmtime}, {"cputime", &cputime}, {"onlinetime", &onlinetime}};
    for (const auto &[name, value] : values) {
        if (!value->empty()) {
            entries.push_back(file(prefix + "/" + name, *value));
        }
    }
    return entries;
}

// "hyp" has no entry of its own; add makes it as the parent of "hyp/type".
std::vector<Entry> hypervisor(long stamp, const std::string &type) {
    return {file("update", std::to_string(stamp) + "\n"), file("hyp/type", type), dir("cpus"),
            dir("systems")};
}

} // namespace fixture
