// SPDX-License-Identifier: MIT
// The demonstration tree: an LPAR hypervisor's filesystem, built in a
// private temporary directory, for trying the tool without a hypervisor.
#ifndef VARNOK_TOOL_DEMO_H
#define VARNOK_TOOL_DEMO_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::tool {

class DemoTree {
  public:
    // Builds the tree in a new directory below $TMPDIR (else /tmp), stamped
    // with the current time. Throws std::system_error when it cannot.
    DemoTree();
    // Removes the directory with everything in it.
    ~DemoTree();
    DemoTree(const DemoTree &) = delete;
    DemoTree &operator=(const DemoTree &) = delete;

    [[nodiscard]] const std::string &root() const { return root_; }

    // Moves the counters on by the time since the last stamp, as the
    // partitions' loads would, and stamps the tree with the current time.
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
    void write_stamp() const;

    std::string root_;
    std::vector<Cpu> cpus_;
    long stamp_ = 0;
    unsigned step_ = 0;
};

} // namespace varnok::tool

#endif
