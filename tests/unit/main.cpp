// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "support/faults.h"

namespace {

// Leaves no seam armed between tests, whatever a failing test left behind.
class ResetFaults : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { faults::reset(); }
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetFaults);
    return RUN_ALL_TESTS();
}
