// SPDX-License-Identifier: MIT
#include "shim.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#if VARNOK_SWEEP_ALLOCATIONS
extern "C" {
// Stands in for the allocation functions and system calls of the process, so that a chosen call
// can be made to fail. A wrapper first asks `fails`, which counts the call and, if the plan picks
// it, sets errno and has the wrapper return its error value without doing the work. Otherwise the
// wrapper goes on to the C library's allocator or to the definition found with `dlsym`. The
// counts, the plan, the first failure and the redirections are shared in `state`, which `start`
// resets and `stop` leaves readable.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
}
#else
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace shim {
namespace {

#if VARNOK_SWEEP_ALLOCATIONS
// Blocks allocated while tracking: an open-addressed set of pointers that
// needs no allocation itself.
constexpr size_t SLOTS = size_t{1} << 16;
// Marks a slot whose block was freed. It differs from null because a search ends at null and would
// miss blocks stored further along. Address 1 is no aligned block, so it clashes with no entry.
void *const REMOVED = reinterpret_cast<void *>(uintptr_t{1});

struct Blocks {
    void *slots[SLOTS];
    long live;
};
// Static and without initializers, so all slots are null before any constructor runs, when the
// first malloc calls may arrive.
Blocks blocks;

// The shift drops the low bits that alignment leaves zero, and the remainder keeps the low 16 bits
// of the product. Address 0x10 gives 1 * 0x9E3779B97F4A7C15, so slot 0x7C15 (31765); the next
// block 16 bytes on lands 31765 slots further, wrapping at SLOTS.
size_t slot_of(const void *pointer) {
    return (reinterpret_cast<uintptr_t>(pointer) >> 4) * 0x9E3779B97F4A7C15ULL % SLOTS;
}

// Takes the first free slot from the hashed one on, wrapping after the last. It doesn't look for
// the pointer itself, so one already in the set must be taken out first, or it would count twice.
void track(void *pointer) {
    for (size_t i = slot_of(pointer), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
        if (blocks.slots[i] == nullptr || blocks.slots[i] == REMOVED) {
            blocks.slots[i] = pointer;
            ++blocks.live;
            return;
        }
    }
    abort(); // more live blocks than the set holds
}

// Also called for blocks that were never tracked, such as those from before `start`; these leave
// the set as it was.
void untrack(void *pointer) {
    if (pointer == nullptr || blocks.live == 0) {
        return;
    }
    for (size_t i = slot_of(pointer), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
        // `track` would have used this slot, and no slot turns back to null, so the pointer can't
        // be further along.
        if (blocks.slots[i] == nullptr) {
            return;
        }
        if (blocks.slots[i] == pointer) {
            blocks.slots[i] = REMOVED;
            --blocks.live;
            return;
        }
    }
}
#endif

constexpr int MAX_REFUSED = 512;

// Texts sit in fixed arrays because a failing malloc is recorded here, and taking heap memory for
// that would call malloc again.
struct State {
    bool running = false;
    Plan plan;
    long counts[seams::CALL_KINDS] = {};
    Fault fault;
    time_t clock = 0;
    // Tells a clock set to 0 from one that was not set.
    bool clock_fixed = false;
    char mtime_clock[512] = {};
    char mount_table[512] = {};
    char refused[MAX_REFUSED][512] = {};
    int refused_count = 0;
};
State state;

// Cuts the text to fit and always terminates it: "abcdef" into a field of 4 becomes "abc". Null
// gives an empty text. The size must be at least 1, since `size - 1` would wrap.
void copy_text(char *field, size_t size, const char *text) {
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    const size_t length = strnlen(text, size - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}

// Counts the call and tells whether it is the one to fail; errno is set if
// so, and the first failure is described.
// Names where an allocation comes from: the C library call of the library
// that is running, a named function of the C library (strdup), or the
// library's own code.
void describe_caller(void *caller, const char *function) {
    char where[96] = "?";
    Dl_info info{};
    if (dladdr(caller, &info) != 0) { // allocates nothing
        // Tested before the symbol name, so that all allocations made by the library's own code
        // share one label, whichever function made them.
        if (info.dli_fname != nullptr && strstr(info.dli_fname, "libvarnok") != nullptr) {
            copy_text(where, sizeof where, "the library");
        } else if (info.dli_sname != nullptr) {
            const char *symbol = info.dli_sname;
            // Leading underscores go, so that `__strdup` and `strdup` count as one source.
            while (*symbol == '_') {
                ++symbol;
            }
            copy_text(where, sizeof where, symbol);
        } else if (info.dli_fname != nullptr) {
            // Without a symbol, the file's base name and the offset from its load address are
            // given; unlike the bare address, the offset stays the same wherever the file is
            // loaded.
            const char *base = strrchr(info.dli_fname, '/');
            snprintf(where, sizeof where, "%s+%#lx", base != nullptr ? base + 1 : info.dli_fname,
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(caller) -
                                                reinterpret_cast<uintptr_t>(info.dli_fbase)));
        }
    }
    snprintf(state.fault.caller, sizeof state.fault.caller, "%s in %s", function, where);
}

// Counts the call and tells whether it is the one to fail; errno is set if
// so, and the first failure is described.
bool fails(Call call, const char *path = nullptr, int flags = 0, void *caller = nullptr,
           const char *function = nullptr) {
    if (!state.running) {
        return false;
    }
    // Counted before the plan is asked, so the first call after `start` is number 1, and failed
    // calls count too.
    const long count = ++state.counts[static_cast<size_t>(call)];
    const Plan &plan = state.plan;
    if (!plan.fails(call, count)) {
        return false;
    }
    // A plan that fails for good gets here many times; the description stays that of the first
    // failure.
    if (!state.fault.met) {
        state.fault.met = true;
        state.fault.call = call;
        state.fault.error = plan.error;
        state.fault.open_flags = flags;
        copy_text(state.fault.path, sizeof state.fault.path, path);
        if (function != nullptr) {
            describe_caller(caller, function);
        }
    }
    // A refused write open hides nothing from a snapshot; it fails at once.
    // Nor does a refused status: it fails the level or the stamp read.
    const bool refused = plan.error == EACCES && path != nullptr && call == Call::open &&
                         (flags & O_ACCMODE) == O_RDONLY;
    if (refused && state.refused_count >= MAX_REFUSED) {
        abort(); // the point's process dies, and the sweep says so
    }
    if (refused) {
        copy_text(state.refused[state.refused_count], sizeof state.refused[0], path);
        ++state.refused_count;
    }
    // Set last, since the calls above may change errno themselves.
    errno = plan.error;
    return true;
}

// RTLD_NEXT searches after the object this code is in. A plain lookup would find the wrapper of
// the same name, which would then call itself.
template <typename F> F next(const char *symbol) {
    void *found = dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) {
        abort();
    }
    return reinterpret_cast<F>(found);
}

// `open`, `openat` and `syscall` keep their variadic types, since calling them through a fixed
// signature would be undefined.
struct Real {
    ssize_t (*getdents64)(int, void *, size_t);
    int (*fstat)(int, struct stat *);
    int (*open)(const char *, int, ...);
    int (*openat)(int, const char *, int, ...);
    ssize_t (*write)(int, const void *, size_t);
    int (*stat)(const char *, struct stat *);
    ssize_t (*read)(int, void *, size_t);
    int (*poll)(struct pollfd *, nfds_t, int);
    int (*lstat)(const char *, struct stat *);
    int (*fstatfs)(int, struct statfs *);
    long (*syscall)(long, ...);
};
Real real;

// Resolved before main, while nothing is planned, so that no lookup runs in
// the middle of a sweep point.
__attribute__((constructor)) void resolve() {
    real.getdents64 = next<decltype(real.getdents64)>("getdents64");
    real.fstat = next<decltype(real.fstat)>("fstat");
    real.open = next<decltype(real.open)>("open");
    real.openat = next<decltype(real.openat)>("openat");
    real.write = next<decltype(real.write)>("write");
    real.stat = next<decltype(real.stat)>("stat");
    real.read = next<decltype(real.read)>("read");
    real.poll = next<decltype(real.poll)>("poll");
    real.lstat = next<decltype(real.lstat)>("lstat");
    real.fstatfs = next<decltype(real.fstatfs)>("fstatfs");
    real.syscall = next<decltype(real.syscall)>("syscall");
}

// The next definitions, resolved by the constructor above or, should
// anything call in before it ran, at once.
const Real &next_calls() {
    // One pointer stands for the whole table. If an early call fills it, the constructor later
    // looks everything up again.
    if (real.read == nullptr) {
        resolve();
    }
    return real;
}

} // namespace

// Leaves the clock, the mount table and the set of blocks alone, so `held` is meaningful as a
// difference between two readings.
void start(const Plan &plan) {
    state.plan = plan;
    for (long &count : state.counts) {
        count = 0;
    }
    state.fault = Fault{};
    state.refused_count = 0;
    // Comes last, so that nothing is counted or failed against a half-reset state.
    state.running = true;
}

void stop() {
    state.running = false;
}

long calls(Call call) {
    return state.counts[static_cast<size_t>(call)];
}

// Refers to the live record, which the next `start` clears; copy it to keep it longer.
const Fault &fault() {
    return state.fault;
}

long held() {
#if VARNOK_SWEEP_ALLOCATIONS
    return blocks.live;
#else
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#endif
}

int refused_count() {
    return state.refused_count;
}

// The index must be below `refused_count()`; it isn't checked here.
const char *refused_path(int index) {
    return state.refused[index];
}

// Clears the followed file, which `time` would otherwise prefer to the fixed value.
void set_clock(time_t now) {
    state.clock = now;
    state.clock_fixed = true;
    state.mtime_clock[0] = '\0';
}

// An empty or null path ends the following, and `time` falls back to the fixed or the real clock.
void clock_follows_mtime(const char *path) {
    copy_text(state.mtime_clock, sizeof state.mtime_clock, path);
}

// An empty or null path turns the redirection off.
void set_mount_table(const char *path) {
    copy_text(state.mount_table, sizeof state.mount_table, path);
}

bool is_mount_table(const char *path) {
    return strcmp(path, "/etc/mtab") == 0;
}

const char *mount_table(const char *path) {
    return is_mount_table(path) && state.mount_table[0] != '\0' ? state.mount_table : path;
}

} // namespace shim

using shim::Call;
using shim::fails;
using shim::state;

extern "C" {

#if VARNOK_SWEEP_ALLOCATIONS
// The return address has to be taken in the wrapper itself; inside `fails` it would name the
// wrapper. The block comes from `__libc_malloc` and not through `dlsym`, which may allocate and so
// come back here.
void *malloc(size_t size) {
    if (fails(Call::alloc, nullptr, 0, __builtin_return_address(0), "malloc")) {
        return nullptr;
    }
    void *block = __libc_malloc(size);
    if (block != nullptr && state.running) {
        shim::track(block);
    }
    return block;
}

void *calloc(size_t count, size_t size) {
    if (fails(Call::alloc, nullptr, 0, __builtin_return_address(0), "calloc")) {
        return nullptr;
    }
    void *block = __libc_calloc(count, size);
    if (block != nullptr && state.running) {
        shim::track(block);
    }
    return block;
}

// A planned failure returns before the old block is touched, so it stays valid and tracked, as
// callers of a failed realloc expect.
void *realloc(void *pointer, size_t size) {
    if (fails(Call::alloc, nullptr, 0, __builtin_return_address(0), "realloc")) {
        return nullptr;
    }
    void *block = __libc_realloc(pointer, size);
    // The old block is gone on success, or when size 0 freed it. It is untracked before the new
    // one is tracked because both may have the same address.
    if (block != nullptr || size == 0) {
        shim::untrack(pointer);
    }
    if (block != nullptr && state.running) {
        shim::track(block);
    }
    return block;
}

// Untracked before the release, while the address can't yet have been handed out again.
void free(void *pointer) {
    shim::untrack(pointer);
    __libc_free(pointer);
}
#endif

// The followed file's modification time comes first, then the fixed value, then the real clock.
time_t time(time_t *out) {
    time_t now = state.clock;
    if (state.mtime_clock[0] != '\0') {
        struct stat status {};
        // Goes past the wrapper, so that reading the clock is neither counted nor failed. A file
        // without a status gives time 0.
        now = shim::next_calls().stat(state.mtime_clock, &status) == 0 ? status.st_mtim.tv_sec : 0;
    } else if (!state.clock_fixed) {
        struct timespec clock {};
        (void)clock_gettime(CLOCK_REALTIME, &clock);
        now = clock.tv_sec;
    }
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

int lstat(const char *path, struct stat *status) {
    if (fails(Call::lstat, path)) {
        return -1;
    }
    return shim::next_calls().lstat(shim::mount_table(path), status);
}

int fstatfs(int fd, struct statfs *status) {
    if (fails(Call::fstatfs)) {
        return -1;
    }
    return shim::next_calls().fstatfs(fd, status);
}

int poll(struct pollfd *fds, nfds_t count, int timeout) {
    if (fails(Call::poll)) {
        return -1;
    }
    return shim::next_calls().poll(fds, count, timeout);
}

ssize_t getdents64(int fd, void *buffer, size_t size) {
    if (fails(Call::getdents64)) {
        return -1;
    }
    return shim::next_calls().getdents64(fd, buffer, size);
}

int fstat(int fd, struct stat *status) {
    if (fails(Call::fstat)) {
        return -1;
    }
    return shim::next_calls().fstat(fd, status);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = seams::open_mode(flags, args);
    va_end(args);
    // Counted apart, so that opening the mount table doesn't shift the numbers of the other opens.
    // The failure is recorded under the path asked for, not the table it is sent to.
    if (shim::is_mount_table(path)) {
        if (fails(Call::table_open, path, flags)) {
            return -1;
        }
        return shim::next_calls().open(shim::mount_table(path), flags, mode);
    }
    if (fails(Call::open, path, flags)) {
        return -1;
    }
    return shim::next_calls().open(path, flags, mode);
}

// Counted and failed as an open, with the path that the call names.
int openat(int dir_fd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = seams::open_mode(flags, args);
    va_end(args);
    char named[512] = "";
    // The name serves only the failure record, so it is worked out only while calls are counted;
    // the real call gets the original arguments.
    if (state.running) {
        seams::path_at(dir_fd, path, named, sizeof named);
    }
    if (fails(Call::open, named, flags)) {
        return -1;
    }
    return shim::next_calls().openat(dir_fd, path, flags, mode);
}

// openat2 counted and failed as an open, with the path that the call names;
// any other call passes through with its arguments.
long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    // How many arguments the caller passed isn't known here, so six are taken, the most a Linux
    // system call has, and all are passed on.
    const seams::SyscallArguments arguments = seams::take_arguments(args);
    va_end(args);
    if (number == SYS_openat2) {
        const auto dir_fd = static_cast<int>(arguments.values[0]);
        const auto *path = reinterpret_cast<const char *>(arguments.values[1]);
        const auto *how = reinterpret_cast<const open_how *>(arguments.values[2]);
        char named[512] = "";
        if (state.running) {
            seams::path_at(dir_fd, path, named, sizeof named);
        }
        // The narrowing keeps the low bits, where the access mode is that `fails` tests.
        if (fails(Call::open, named, static_cast<int>(how->flags))) {
            return -1;
        }
    }
    return shim::next_calls().syscall(number, arguments.values[0], arguments.values[1],
                                      arguments.values[2], arguments.values[3], arguments.values[4],
                                      arguments.values[5]);
}

ssize_t write(int fd, const void *data, size_t size) {
    if (fails(Call::write)) {
        return -1;
    }
    return shim::next_calls().write(fd, data, size);
}

// Unlike its opens, the mount table's status calls are counted together with those of other paths.
int stat(const char *path, struct stat *status) {
    if (fails(Call::stat, path)) {
        return -1;
    }
    return shim::next_calls().stat(shim::mount_table(path), status);
}

ssize_t read(int fd, void *data, size_t size) {
    if (fails(Call::read)) {
        return -1;
    }
    return shim::next_calls().read(fd, data, size);
}

} // extern "C"
