// SPDX-License-Identifier: MIT
#include "emu_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include <atomic>

namespace emu_test {

namespace {

// In shared memory, so that forked children and their parent, which serves
// the mount, see one clock.
struct SharedClock {
    std::atomic<bool> fixed{false};
    std::atomic<int64_t> us{0};
};
static_assert(std::atomic<int64_t>::is_always_lock_free);

SharedClock &shared_clock() {
    static SharedClock *clock = [] {
        void *memory = mmap(nullptr, sizeof(SharedClock), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            abort();
        }
        return new (memory) SharedClock;
    }();
    return *clock;
}

} // namespace

void set_clock(int64_t us) {
    shared_clock().us.store(us);
    shared_clock().fixed.store(true);
}

void advance_clock(int64_t us) {
    shared_clock().us.fetch_add(us);
}

void use_real_clock() {
    shared_clock().fixed.store(false);
}

int64_t clock_now() {
    SharedClock &clock = shared_clock();
    return clock.fixed.load() ? clock.us.load() : hypfs_emu::real_clock();
}

bool mount_required() {
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0 && geteuid() == 0 &&
           access("/dev/fuse", F_OK) == 0;
}

std::unique_ptr<Mounted> Mounted::make(hypfs_emu::Options options, std::string *why) {
    if (access("/dev/fuse", F_OK) != 0) {
        *why = "/dev/fuse is missing";
        return nullptr;
    }
    char dir[] = "/tmp/hypfs-emu-test.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *why = std::string("mkdtemp: ") + strerror(errno);
        return nullptr;
    }
    if (!options.clock) {
        options.clock = clock_now;
    }
    std::unique_ptr<Mounted> mounted(new Mounted);
    mounted->path_ = dir;
    mounted->emulator_ = hypfs_emu::Emulator::mount(dir, std::move(options), why);
    if (!mounted->emulator_) {
        (void)rmdir(dir);
        return nullptr;
    }
    return mounted;
}

Mounted::~Mounted() {
    emulator_.reset();
    (void)rmdir(path_.c_str());
}

int write_update(const std::string &mount_point, const std::string &text) {
    const int fd = open((mount_point + "/update").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const ssize_t written = write(fd, text.data(), text.size());
    const int error = written < 0 ? errno : 0;
    close(fd);
    if (error == 0 && static_cast<size_t>(written) != text.size()) {
        return EIO;
    }
    return error;
}

std::string read_text(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("<") + strerror(errno) + ">";
    }
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    const int error = errno;
    close(fd);
    return got < 0 ? std::string("<") + strerror(error) + ">" : text;
}

hypfs_emu::Options small_options(hypfs_emu::Layout layout) {
    hypfs_emu::Options options;
    options.description = hypfs_emu::make_description(layout, 3, 2, 4, 0.4);
    return options;
}

} // namespace emu_test

// The library's clock: time() of the library's objects is wrapped at link
// time and reads the shared clock.
extern "C" time_t __wrap_time(time_t *out) {
    const auto now = static_cast<time_t>(emu_test::clock_now() / 1000000);
    if (out != nullptr) {
        *out = now;
    }
    return now;
}
