// SPDX-License-Identifier: MIT
// The demonstration tree: an LPAR hypervisor's filesystem, built in a
// private temporary directory, for trying the tools without a hypervisor.
//
// Its update file is write only like the kernel's, so the library stamps
// each snapshot with the time of its own refresh request: take snapshots
// of it with TakeOptions::demo (take.h), which lets the file's mode apply
// to root too. Install the stop handlers (stop.h) before creating a tree,
// so that a signal cannot end the program between its creation and the
// destructor that removes it.
#ifndef VARNOK_TOOL_DEMO_H
#define VARNOK_TOOL_DEMO_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::tool {

class DemoTree {
  public:
    // Builds the tree in a new directory below $TMPDIR (else /tmp), its
    // counters as of the current time. Throws std::system_error when it
    // cannot.
    DemoTree();
    // Removes the directory with everything in it.
    ~DemoTree();
    DemoTree(const DemoTree &) = delete;
    DemoTree &operator=(const DemoTree &) = delete;

    [[nodiscard]] const std::string &root() const { return root_; }

    // Moves the counters on by the time since the tree was made or last
    // advanced, as the partitions' loads would. Call it before a snapshot.
    void advance();

  private:
    struct Cpu {
        std::string directory;
        bool physical;
        double load; // the share of online time the CPU is busy
        uint64_t mgmtime;
        uint64_t cputime;
        uint64_t onlinetime;
    };

    void add_partition(const char *name, const char *type, int count, double load);
    void write_cpu(const Cpu &cpu) const;

    std::string root_;
    std::vector<Cpu> cpus_;
    long advanced_ = 0; // when the counters were last moved on
    unsigned step_ = 0;
};

} // namespace varnok::tool

#endif
