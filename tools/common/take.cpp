// SPDX-License-Identifier: MIT
#include "take.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>

#include "descriptor.h"
#include "file_modes.h"
#include "hypervisor_snapshot.h"
#include "stop.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

namespace {

inline constexpr double NANOSECONDS = 1e9;
// The part of a second after the next full second at which a retry comes.
inline constexpr double EARLIEST_OFFSET = 0.05;
inline constexpr double LATEST_OFFSET = 0.95;

// The trees of the libraries, released by their own calls: of the
// hypervisor's levels and CPUs (libvarnok), and of a z/VM hypervisor's
// guests (libvarnok-zvm).
struct LevelsRelease {
    void operator()(system_record *root) const { release_hypervisor_info(root); }
};
using Levels = std::unique_ptr<system_record, LevelsRelease>;
struct GuestsRelease {
    void operator()(zvm_record *root) const { release_zvm_info(root); }
};
using Guests = std::unique_ptr<zvm_record, GuestsRelease>;

// The library that takes a tree.
enum class Library { levels, guests };

// The guests' library where the first line of hyp/type names the z/VM
// hypervisor, else the levels'.
Library library_of(const std::string &root) {
    static constexpr size_t TYPE_LENGTH = sizeof ZVM_HYPERVISOR_TYPE - 1;
    // Not blocking: a FIFO in its place must not wait for a writer.
    const Descriptor file(
        open((root + "/hyp/type").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    char line[TYPE_LENGTH + 1];
    size_t length = 0;
    while (file.valid() && length < sizeof line) {
        const ssize_t got = read(file.get(), line + length, sizeof line - length);
        if (got <= 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    const bool zvm = length >= TYPE_LENGTH &&
                     std::memcmp(line, ZVM_HYPERVISOR_TYPE, TYPE_LENGTH) == 0 &&
                     (length == TYPE_LENGTH || line[TYPE_LENGTH] == '\n');
    return zvm ? Library::guests : Library::levels;
}

// The demonstration tree is no mount point, so the library reports its top
// as a system; it stands for a hypervisor, and shows as one.
void mark_demo_hypervisor(system_record &root) {
    root.level = LEVEL_HYPERVISOR;
    for (int32_t i = 0; i < root.cpu_count; ++i) {
        root.cpus[i].level = LEVEL_HYPERVISOR;
    }
}

// One call of the library; the records' view, or why there is none.
Taken take_once(const std::string &root, const TakeOptions &options, Library library) {
    Taken taken;
    const FailureContext context{options.looked_up, read_update_stamp(root)};
    Levels levels;
    Guests guests;
    if (library == Library::guests) {
        guests.reset(get_zvm_info(root.c_str()));
    } else {
        levels.reset(get_hypervisor_info(root.c_str()));
    }
    taken.error = levels || guests ? 0 : errno;
    if (guests) {
        taken.view = view_of(*guests);
    } else if (levels) {
        if (options.demo) {
            mark_demo_hypervisor(*levels);
        }
        taken.view = view_of(*levels);
    } else {
        taken.failure = diagnose_failure(root, context);
    }
    return taken;
}

// Whether the take found a tree of the other library's kind: the z/VM
// call refuses one, the levels' top names the z/VM hypervisor.
bool of_the_other_kind(const Taken &taken, Library library) {
    return library == Library::guests
               ? taken.error == EMEDIUMTYPE
               : taken.taken() && taken.view.top().name == ZVM_HYPERVISOR_TYPE;
}

// Takes the snapshot with the library, trying again while worth it; a tree
// of the other kind is no failure that may pass.
Taken take_with(const std::string &root, const TakeOptions &options, Library library) {
    for (int attempts = 1;; ++attempts) {
        Taken taken;
        {
            // The demonstration's update file is write-only, as the kernel's
            // is: even root must obey that for the stamps to come from its
            // modification time.
            std::optional<FileModesObeyed> obeyed;
            if (options.demo) {
                obeyed.emplace();
            }
            taken = take_once(root, options, library);
        }
        taken.attempts = attempts;
        if (taken.taken() || !options.wait || of_the_other_kind(taken, library) ||
            !worth_another_try(*taken.failure, attempts) ||
            !pause_unless_stopped(seconds_to_next_turn(1))) {
            return taken;
        }
    }
}

} // namespace

double seconds_to_next_turn(double seconds) {
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        static_cast<unsigned long>(getpid()) * 2654435761UL ^
        static_cast<unsigned long>(std::time(nullptr))));
    std::uniform_real_distribution<double> offset(EARLIEST_OFFSET, LATEST_OFFSET);
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    const double fraction = static_cast<double>(now.tv_nsec) / NANOSECONDS;
    // At 0.7 s into a second with seconds = 1, floor(1.7) is 1: 0.3 s to the boundary plus the
    // offset, 0.35 to 1.25 s in all. With seconds = 0.1 the floor is 0, and max raises it to the
    // next second.
    const double whole = std::max(1.0, std::floor(fraction + seconds));
    return whole - fraction + offset(generator);
}

bool worth_another_try(const Diagnosis &failure, int attempts) {
    return failure.transient() && attempts < MAX_TRIES;
}

std::string default_root() {
    return get_hypervisor_rootpath();
}

Taken take_snapshot(const std::string &root, const TakeOptions &options) {
    const Library library = library_of(root);
    Taken taken = take_with(root, options, library);
    // The tree changed since hyp/type was read, or reads otherwise to the
    // libraries: once more with the other library.
    if (of_the_other_kind(taken, library)) {
        const int attempts = taken.attempts;
        taken = take_with(root, options,
                          library == Library::guests ? Library::levels : Library::guests);
        taken.attempts += attempts;
    }
    return taken;
}

} // namespace varnok::tool
