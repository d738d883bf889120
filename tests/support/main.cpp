// SPDX-License-Identifier: MIT
// The main function of the test programs that need none of their own. A
// program that defines main itself (the emulator tests') keeps it: the
// linker takes this one from the archive only where none is defined.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
