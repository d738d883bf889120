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
// A lock inside a non-lock-free atomic would belong to one process and could not order access
// between parent and children.
static_assert(std::atomic<int64_t>::is_always_lock_free);

SharedClock &shared_clock() {
    // The mapping is made at the first call and inherited over fork, so a process must touch the
    // clock before it forks, or parent and child each map their own.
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
    // The time goes in before the flag, so a reader that finds the clock fixed also finds this
    // time or a later one.
    shared_clock().us.store(us);
    shared_clock().fixed.store(true);
}

void advance_clock(int64_t us) {
    // Moves only the stored time, so it shows in clock_now() only while the clock is fixed.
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
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/hypfs-emu-test.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *why = std::string("mkdtemp: ") + strerror(errno);
        return nullptr;
    }
    if (!options.clock) {
        options.clock = clock_now;
    }
    // The constructor is private, which rules out std::make_unique here.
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
    // The emulator must go first: a directory that is still a mount point cannot be removed, and
    // members are destroyed only after this body.
    emulator_.reset();
    (void)rmdir(path_.c_str());
}

int write_update(const std::string &mount_point, const std::string &text) {
    // Without O_CREAT a missing update file is an error and is not made by the test.
    const int fd = open((mount_point + "/update").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const ssize_t written = write(fd, text.data(), text.size());
    // Taken before close(), which may change errno.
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
    // Three systems of two CPUs each over four physical CPUs. The clock stays unset, so
    // Mounted::make fills in the shared one.
    options.description = hypfs_emu::make_description(layout, 3, 2, 4, 0.4);
    return options;
}

hypfs_emu::Description parsed(const std::string &text) {
    hypfs_emu::Description d;
    std::string error;
    // EXPECT_TRUE does not end the function, so the caller still gets a description after a
    // failure.
    EXPECT_TRUE(hypfs_emu::parse_description(text, &d, &error)) << error;
    return d;
}

namespace {

// The first line of a text, as the library reads it.
std::string first_line(const std::string &text) {
    // Without a newline find() gives npos, and substr then keeps the whole text.
    return text.substr(0, text.find('\n'));
}

// The names of the directories right below dir in the model.
std::vector<std::string> subdirectories(const Model &model, const std::string &dir) {
    std::vector<std::string> names;
    const std::string start = dir + "/";
    // The map is sorted, so the paths under dir are contiguous. For dir "cpus" the start is
    // "cpus/": "cpus/0" yields "0", while "cpus/0/type" has a further slash and is passed over.
    for (auto it = model.lower_bound(start); it != model.end() && it->first.rfind(start, 0) == 0;
         ++it) {
        if (it->second.directory && it->first.find('/', start.size()) == std::string::npos) {
            names.push_back(it->first.substr(start.size()));
        }
    }
    return names;
}

bool is_directory(const Model &model, const std::string &path) {
    const auto found = model.find(path);
    return found != model.end() && found->second.directory;
}

// The prefix is empty for the root and otherwise ends in a slash. System "A" of the root gets
// "systems/A/", so its CPUs are sought under "systems/A/cpus".
check::Level level_of(const Model &model, const std::string &prefix, const std::string &name) {
    check::Level level;
    level.name = name;
    level.has_cpus = is_directory(model, prefix + "cpus");
    for (const std::string &cpu_name : subdirectories(model, prefix + "cpus")) {
        const std::string base = prefix + "cpus/" + cpu_name + "/";
        check::Cpu cpu;
        cpu.name = cpu_name;
        if (const auto type = model.find(base + "type"); type != model.end()) {
            cpu.has_type = true;
            cpu.type = first_line(type->second.text);
        }
        // Ties each file to its flag and number in cpu. A missing file leaves both as they were,
        // and std::stoull throws on text without a leading number.
        const std::pair<const char *, std::pair<bool *, uint64_t *>> counters[] = {
            {"mgmtime", {&cpu.has_mgmtime, &cpu.mgmtime}},
            {"cputime", {&cpu.has_cputime, &cpu.cputime}},
            {"onlinetime", {&cpu.has_onlinetime, &cpu.onlinetime}}};
        for (const auto &[file, target] : counters) {
            if (const auto value = model.find(base + file); value != model.end()) {
                *target.first = true;
                *target.second = std::stoull(value->second.text);
            }
        }
        level.cpus.push_back(cpu);
    }
    // Systems count only beside a cpus directory; a level without one ends the descent.
    level.has_systems = level.has_cpus && is_directory(model, prefix + "systems");
    if (level.has_cpus) {
        for (const std::string &system : subdirectories(model, prefix + "systems")) {
            level.systems.push_back(level_of(model, prefix + "systems/" + system + "/", system));
        }
    }
    return level;
}

} // namespace

check::Level expected_level(const Model &model) {
    check::Level root = level_of(model, "", "");
    if (const auto type = model.find("hyp/type"); type != model.end()) {
        // Only the root gets a type, and its first line serves as the root's name, replacing the
        // empty one passed above.
        root.has_type = true;
        root.name = first_line(type->second.text);
    }
    return root;
}

} // namespace emu_test

// The library's clock: time() of the library's objects is wrapped at link
// time and reads the shared clock.
extern "C" time_t __wrap_time(time_t *out) {
    // Whole seconds, rounded down: 1800000000999999 microseconds still give 1800000000.
    const auto now = static_cast<time_t>(emu_test::clock_now() / 1000000);
    if (out != nullptr) {
        *out = now;
    }
    return now;
}
