// SPDX-License-Identifier: MIT
#include "demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "descriptor.h"
#include "stdio_file.h"

namespace varnok::tool {

namespace {

inline constexpr double MICROSECONDS = 1e6;
// How long the partitions have been running when the demo starts.
inline constexpr uint64_t UPTIME = 41ULL * 86400 * 1000000;
// Management time per CPU time of a partition's CPUs, and per online time
// of a physical CPU, in parts per ten thousand.
inline constexpr uint64_t MANAGEMENT_SHARE = 60;
inline constexpr uint64_t PHYSICAL_MANAGEMENT_SHARE = 20;
inline constexpr uint64_t PARTS = 10000;

[[noreturn]] void fail(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void write_file(const std::string &path, const std::string &text) {
    StdioFile file(std::fopen(path.c_str(), "we"));
    if (!file) {
        fail(path);
    }
    if (std::fputs(text.c_str(), file.get()) == EOF || std::fclose(file.release()) != 0) {
        fail(path);
    }
}

// The update file is write only, as the kernel's is: the library cannot read
// a stamp from it and takes its modification time, which its own refresh
// request sets. So the stamps follow the clock, whatever time it shows.
void make_update_file(const std::string &path) {
    Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IWUSR));
    if (!file.valid() || file.close_now() != 0) {
        fail(path);
    }
}

void make_directory(const std::string &path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        throw std::system_error(error, path);
    }
}

// A load that wanders a little from step to step, the same on every run.
double wander(double load, size_t cpu, unsigned step) {
    const auto phase = static_cast<int>((cpu * 7 + static_cast<size_t>(step) * 3) % 9) - 4;
    const double value = load + 0.02 * phase;
    return value < 0.01 ? 0.01 : (value > 0.99 ? 0.99 : value);
}

} // namespace

DemoTree::DemoTree() {
    const char *tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/varnok-demo.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot create a directory like " + pattern);
    }
    root_ = pattern;
    try {
        make_directory(root_ + "/hyp");
        write_file(root_ + "/hyp/type", "LPAR Hypervisor\n");
        // The machine's physical CPUs, as a partition with global
        // performance data authority sees them.
        const struct {
            const char *type;
            int count;
        } physical[] = {{"CP", 6}, {"IFL", 4}, {"ZIIP", 2}};
        int address = 0;
        for (const auto &group : physical) {
            for (int i = 0; i < group.count; ++i, ++address) {
                const std::string directory = "cpus/" + std::to_string(address);
                make_directory(root_ + "/" + directory);
                write_file(root_ + "/" + directory + "/type", std::string(group.type) + "\n");
                const uint64_t management =
                    UPTIME / PARTS *
                    (PHYSICAL_MANAGEMENT_SHARE + static_cast<uint64_t>(address % 4));
                cpus_.push_back({directory, true, 0, management, 0, UPTIME});
            }
        }
        add_partition("PROD1", "CP", 4, 0.62);
        add_partition("PROD1", "ZIIP", 2, 0.35);
        add_partition("PROD2", "CP", 3, 0.41);
        add_partition("PROD2", "ZIIP", 1, 0.18);
        add_partition("TEST1", "CP", 2, 0.07);
        add_partition("LINUX1", "IFL", 4, 0.77);
        add_partition("LINUX2", "IFL", 2, 0.23);
        for (const Cpu &cpu : cpus_) {
            write_cpu(cpu);
        }
        advanced_ = static_cast<long>(std::time(nullptr));
        make_update_file(root_ + "/update");
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        throw;
    }
}

DemoTree::~DemoTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void DemoTree::add_partition(const char *name, const char *type, int count, double load) {
    const std::string partition = std::string("systems/") + name;
    int address = 0;
    for (const Cpu &cpu : cpus_) {
        if (cpu.directory.starts_with(partition + "/")) {
            ++address;
        }
    }
    for (int i = 0; i < count; ++i, ++address) {
        const std::string directory = partition + "/cpus/" + std::to_string(address);
        make_directory(root_ + "/" + directory);
        write_file(root_ + "/" + directory + "/type", std::string(type) + "\n");
        // Partitions started a little apart; every CPU has been online since.
        const uint64_t online = UPTIME - static_cast<uint64_t>(cpus_.size()) * 3613457123ULL;
        const auto busy =
            static_cast<uint64_t>(wander(load, cpus_.size(), 0) * static_cast<double>(online));
        cpus_.push_back({directory, false, load, busy / PARTS * MANAGEMENT_SHARE, busy, online});
    }
}

void DemoTree::write_cpu(const Cpu &cpu) const {
    const std::string directory = root_ + "/" + cpu.directory;
    write_file(directory + "/mgmtime", std::to_string(cpu.mgmtime) + "\n");
    if (!cpu.physical) {
        write_file(directory + "/cputime", std::to_string(cpu.cputime) + "\n");
        write_file(directory + "/onlinetime", std::to_string(cpu.onlinetime) + "\n");
    }
}

void DemoTree::advance() {
    const auto now = static_cast<long>(std::time(nullptr));
    const double elapsed =
        now > advanced_ ? static_cast<double>(now - advanced_) * MICROSECONDS : 0;
    ++step_;
    for (size_t i = 0; i < cpus_.size(); ++i) {
        Cpu &cpu = cpus_[i];
        const auto online = static_cast<uint64_t>(elapsed);
        if (cpu.physical) {
            cpu.mgmtime += online / PARTS * PHYSICAL_MANAGEMENT_SHARE;
        } else {
            const auto busy = static_cast<uint64_t>(wander(cpu.load, i, step_) * elapsed);
            cpu.cputime += busy;
            cpu.mgmtime += busy / PARTS * MANAGEMENT_SHARE;
            cpu.onlinetime += online;
        }
        write_cpu(cpu);
    }
    advanced_ = now;
}

} // namespace varnok::tool
