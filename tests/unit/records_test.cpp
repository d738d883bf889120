// SPDX-License-Identifier: MIT
// Releasing snapshot trees.
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "hypervisor_snapshot.h"
#include "support/faults.h"

namespace {

template <typename T> T *zeroed(size_t count) {
    return static_cast<T *>(calloc(count, sizeof(T)));
}

TEST(Release, NullDoesNothing) {
    faults::Scope scope;
    faults::record_frees(true);
    release_hypervisor_info(nullptr);
    EXPECT_TRUE(faults::freed().empty());
}

TEST(Release, FreesDepthFirstInTreeOrder) {
    // R with CPUs and system S; S with CPUs and system T; T with CPUs.
    auto *root = zeroed<system_record>(1);
    root->cpu_count = 1;
    root->cpus = zeroed<cpu_record>(1);
    root->system_count = 1;
    root->systems = zeroed<system_record>(1);
    system_record &s = root->systems[0];
    s.cpu_count = 2;
    s.cpus = zeroed<cpu_record>(2);
    s.system_count = 1;
    s.systems = zeroed<system_record>(1);
    system_record &t = s.systems[0];
    t.cpu_count = 1;
    t.cpus = zeroed<cpu_record>(1);

    const std::vector<void *> expected{root->cpus, s.cpus, t.cpus, s.systems, root->systems, root};
    faults::Scope scope;
    faults::record_frees(true);
    release_hypervisor_info(root);
    EXPECT_EQ(faults::freed(), expected);
}

TEST(Release, PartialRecordsFreeOnlyWhatIsPresent) {
    // A root without arrays; a nested level marked unreadable with none; a
    // systems array larger than its count, whose spare elements are zero.
    auto *root = zeroed<system_record>(1);
    root->system_count = 2;
    root->systems = zeroed<system_record>(4);
    root->systems[0].cpu_count = -1;
    root->systems[1].cpu_count = 1;
    root->systems[1].cpus = zeroed<cpu_record>(1);
    root->systems[1].system_count = -1;

    const std::vector<void *> expected{root->systems[1].cpus, root->systems, root};
    faults::Scope scope;
    faults::record_frees(true);
    release_hypervisor_info(root);
    EXPECT_EQ(faults::freed(), expected);

    auto *bare = zeroed<system_record>(1);
    faults::record_frees(true);
    release_hypervisor_info(bare);
    EXPECT_EQ(faults::freed(), std::vector<void *>{bare});
}

} // namespace
