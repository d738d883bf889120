// SPDX-License-Identifier: MIT
// Support for the tests that run the library against the emulated
// filesystem: one clock shared by the library (its time() calls are
// wrapped at link time) and the emulator, mounts in temporary directories,
// and owning snapshot trees.
#ifndef VARNOK_TESTS_EMU_SUPPORT_H
#define VARNOK_TESTS_EMU_SUPPORT_H

#include <stdint.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hypervisor_snapshot.h"
#include "hypfs_emu.h"
#include "support/records.h"
#include "support/tree_check.h"

namespace emu_test {

// The shared clock: fixed while set, the real one otherwise. Safe to read
// from the emulator's threads while the test thread sets it.
void set_clock(int64_t us);
void advance_clock(int64_t us);
void use_real_clock();
int64_t clock_now();

// How long a test waits at most for a step of the emulator that it holds
// up or waits for: a safety net against a hang, never reached when all goes
// well.
inline constexpr std::chrono::seconds HOOK_LIMIT{20};

// A second well inside the range of every clock, as microseconds.
inline constexpr int64_t BASE_US = 1800000000LL * 1000000;

using Tree = records::Tree;

// An emulator mounted at a fresh temporary directory, unmounted and removed
// again at the end.
class Mounted {
  public:
    // The options' clock defaults to the shared clock.
    static std::unique_ptr<Mounted> make(hypfs_emu::Options options, std::string *why);
    ~Mounted();
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;

    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] std::string at(const std::string &relative) const {
        return path_ + "/" + relative;
    }
    hypfs_emu::Emulator &emulator() { return *emulator_; }

  private:
    Mounted() = default;
    std::string path_;
    std::unique_ptr<hypfs_emu::Emulator> emulator_;
};

// Whether a failed mount fails the test instead of skipping it: in CI, as
// root, with /dev/fuse present.
bool mount_required();

// Writes text to the update file; 0 or the errno.
int write_update(const std::string &mount_point, const std::string &text = "1");

// The whole contents of a file, or "<errno text>" when it cannot be read.
std::string read_text(const std::string &path);

// Options for a small tree of that layout, on the shared clock.
hypfs_emu::Options small_options(hypfs_emu::Layout layout);

// The description that text gives; the test fails where it gives none.
hypfs_emu::Description parsed(const std::string &text);

// The tree of a refresh, by path (Emulator::model).
using Model = std::map<std::string, hypfs_emu::Entry>;

// What a snapshot of the model must show (for check::compare), as
// check::model gives it for a directory holding that tree.
check::Level expected_level(const Model &model);

} // namespace emu_test

// Mounts into name, or skips the test (fails it where a mount is required).
#define EMU_MOUNT_OR_SKIP(name, options)                                                           \
    std::string name##_why;                                                                        \
    auto name = emu_test::Mounted::make(options, &name##_why);                                     \
    if (!name) {                                                                                   \
        if (emu_test::mount_required()) {                                                          \
            FAIL() << "cannot mount the emulator: " << name##_why;                                 \
        }                                                                                          \
        GTEST_SKIP() << "FUSE mount not possible here: " << name##_why;                            \
    }

#endif
