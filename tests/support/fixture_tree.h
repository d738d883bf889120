// SPDX-License-Identifier: MIT
// Fixture trees for tests: built in a fresh temporary directory from a table
// of entries and removed again when the fixture goes away.
#ifndef VARNOK_TESTS_FIXTURE_TREE_H
#define VARNOK_TESTS_FIXTURE_TREE_H

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace fixture {

// The update stamp that the fixtures' trees carry and their clocks read.
inline constexpr long STAMP = 1700000000;

enum class Kind { file, dir, symlink, fifo };

struct Entry {
    std::string path; // relative to the tree's root
    Kind kind = Kind::file;
    std::string contents; // file contents, or a symlink's target
    mode_t mode = 0;      // 0: 0644 for files, 0755 for directories
};

inline Entry file(std::string path, std::string contents, mode_t mode = 0) {
    return Entry{std::move(path), Kind::file, std::move(contents), mode};
}
inline Entry dir(std::string path, mode_t mode = 0) {
    return Entry{std::move(path), Kind::dir, {}, mode};
}
inline Entry link(std::string path, std::string target) {
    return Entry{std::move(path), Kind::symlink, std::move(target), 0};
}

// Joins entry lists, for building a tree from parts.
inline std::vector<Entry> &operator+=(std::vector<Entry> &a, const std::vector<Entry> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry> &b) {
    a += b;
    return a;
}

class Tree {
  public:
    // Builds the entries below a new directory; missing parent directories
    // are made with mode 0755. Modes are applied after every entry exists.
    explicit Tree(std::initializer_list<Entry> entries = {});
    explicit Tree(const std::vector<Entry> &entries);
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree();

    // Adds entries to an existing tree.
    void add(const std::vector<Entry> &entries);

    [[nodiscard]] const std::string &root() const { return root_; }
    [[nodiscard]] std::string path(const std::string &relative) const;

  private:
    std::string root_;
};

// A tree and, in a tree of its own, a mount table that lists the tree's
// root with the hypervisor filesystem's type: what a seam's mount table
// setting points the library at.
class MountedTree {
  public:
    explicit MountedTree(const std::vector<Entry> &entries);
    MountedTree(const MountedTree &) = delete;
    MountedTree &operator=(const MountedTree &) = delete;

    [[nodiscard]] Tree &tree() { return tree_; }
    [[nodiscard]] const std::string &root() const { return tree_.root(); }
    [[nodiscard]] std::string path(const std::string &relative) const {
        return tree_.path(relative);
    }
    [[nodiscard]] std::string mount_table() const { return table_.path("mtab"); }

  private:
    Tree tree_;
    Tree table_;
};

// Writes contents to path, replacing the file.
void write_file(const std::string &path, const std::string &contents);
std::string read_file(const std::string &path);

// Removes the directory at path and puts a copy of it in its place, as a
// refresh does: a descriptor held on the old one finds it unlinked.
void rebuild_directory(const std::string &path);

// Entries of a CPU directory below prefix (e.g. "cpus/0") with the four
// value files; an empty value leaves that file out.
std::vector<Entry> cpu(const std::string &prefix, const std::string &type,
                       const std::string &mgmtime, const std::string &cputime,
                       const std::string &onlinetime);

// A readable update file holding stamp, the root's "hyp/type", and empty
// "cpus" and "systems" directories.
std::vector<Entry> hypervisor(long stamp = STAMP, const std::string &type = "LPAR Hypervisor\n");

} // namespace fixture

#endif
