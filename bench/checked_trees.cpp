// SPDX-License-Identifier: MIT
// The generated trees of a run: each made on first use below one temporary
// directory, checked against every reader, and removed at exit.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench.h"

namespace bench {

namespace {

// Maps a shape's name to its tree's root directory, so a shape asked for again costs one lookup. A
// new shape is generated, checked and only then entered in the map. A failed check ends the
// process through exit, which still runs the destructor of the static instance, so the base
// directory goes away on that path too unless it is to be kept.
class CheckedTrees {
  public:
    CheckedTrees() = default;
    CheckedTrees(const CheckedTrees &) = delete;
    CheckedTrees &operator=(const CheckedTrees &) = delete;
    ~CheckedTrees() {
        if (!base_.empty() && !options().keep) {
            remove_tree(base_);
        }
    }

    const std::string &root(const Shape &shape) {
        auto found = roots_.find(shape.name());
        if (found != roots_.end()) {
            return found->second;
        }
        if (base_.empty()) {
            make_base();
        }
        const std::string root = generate_tree(base_, shape);
        check(shape, root);
        // The returned reference stays valid while more trees are added, since a map insertion
        // does not move existing elements.
        return roots_.emplace(shape.name(), root).first->second;
    }

    [[nodiscard]] const std::string &base() const { return base_; }

  private:
    void make_base() {
        std::string parent = options().dir.empty() ? find_tmpfs() : options().dir;
        if (parent.empty()) {
            // The figures then include a disk filesystem's costs; the
            // summary warns.
            parent = "/tmp";
        }
        std::string name = parent + "/varnok-bench.XXXXXX";
        // mkdtemp replaces the X's in name itself, so base_ is set only afterwards; on failure it
        // stays empty and the destructor has nothing to remove.
        if (mkdtemp(name.data()) == nullptr) {
            fprintf(stderr, "varnok_bench: cannot make a directory below %s: %s\n", parent.c_str(),
                    strerror(errno));
            exit(1);
        }
        base_ = name;
    }

    // Every reader must give the same records, or comparing them says
    // nothing.
    static void check(const Shape &shape, const std::string &root) {
        const Records library(get_hypervisor_info(root.c_str()));
        const Records floor(floor_snapshot(root.c_str()));
        WalkedSystem walked;
        std::string where;
        const char *failed = nullptr;
        // The order matters: each later test dereferences the library's snapshot. The counts are
        // the root level's own: with 3 systems and 4 CPUs it expects 4 and 3, not the 16 CPUs of
        // the whole tree.
        if (!library) {
            failed = "the library took no snapshot";
        } else if (library->cpu_count != shape.cpus || library->system_count != shape.systems) {
            failed = "the library's snapshot has the wrong counts";
        } else if (!floor || !same_records(*library, *floor, where)) {
            failed = "the floor's records differ";
        } else if (!filesystem_snapshot(root, walked) || !same_records(*library, walked, where)) {
            failed = "the std::filesystem walk differs";
        }
        if (failed != nullptr) {
            fprintf(stderr, "varnok_bench: %s: %s %s\n", shape.name().c_str(), failed,
                    where.c_str());
            exit(1);
        }
    }

    std::string base_;
    std::map<std::string, std::string> roots_;
};

CheckedTrees &trees() {
    static CheckedTrees instance;
    return instance;
}

} // namespace

const std::string &checked_tree(const Shape &shape) {
    return trees().root(shape);
}

const std::string &trees_base() {
    return trees().base();
}

} // namespace bench
