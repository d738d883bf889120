// SPDX-License-Identifier: MIT
// System calls of the readers, by name: counted in child runs of this
// binary, in the kernel by perf's system call tracepoints where they can be
// read, else by strace -c -f, which stops the child at every call and takes
// much longer.
#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bench.h"

namespace bench {

namespace {

// Measures readers by running this same binary as a child under perf or strace and parsing the
// tracer's report. count_syscalls calls count_run for a short and a long run and subtracts the
// two; run_child is the child's side, which takes the snapshots. Both report formats are reduced
// to one map from call name to count, with the sum under "total". The array below names the calls
// that perf counts one by one.
constexpr std::array<const char *, 10> COUNTED_CALLS = {
    "openat",   "read",       "close", "fcntl", "newfstatat",
    "newfstat", "getdents64", "write", "brk",   "mmap"};

// Runs the command with output to /dev/null; whether it exited with 0.
bool run_quietly(const std::vector<std::string> &command) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // The pointers borrow from the strings of command, which stay in place until execvp
        // replaces the process; execvp needs the closing null.
        std::vector<char *> argv;
        for (const std::string &word : command) {
            argv.push_back(const_cast<char *>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the buffered output and exit handlers copied
        // from the parent, which exit would run a second time.
        _exit(127);
    }
    int status = 0;
    // The test of pid comes first because waitpid(-1) after a failed fork would wait for any
    // child. A child ended by a signal counts as failed.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool count_run(Reader reader, const std::string &root, long times, SyscallCounts &counts) {
    char output[] = "/tmp/varnok-bench-syscalls.XXXXXX";
    const int fd = mkstemp(output);
    if (fd < 0) {
        return false;
    }
    // Only the unique name is needed from here on, as the tracer opens the file itself through -o.
    close(fd);
    char self[4096];
    // readlink writes no terminator, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        unlink(output);
        return false;
    }
    self[length] = '\0';
    const bool perf = perf_counts_syscalls();
    std::vector<std::string> command;
    if (perf) {
        // The raw event fires for each system call whatever its name, so the total also covers
        // calls that the array leaves out.
        std::string events = "raw_syscalls:sys_enter";
        for (const char *call : COUNTED_CALLS) {
            events += std::string(",syscalls:sys_enter_") + call;
        }
        command = {"perf", "stat", "-x,", "-o", output, "-e", events, "--"};
    } else {
        command = {"strace", "-f", "-c", "-o", output, "--"};
    }
    command.insert(command.end(),
                   {self, std::string("--varnok_child=") + reader_name(reader),
                    "--varnok_root=" + root, "--varnok_times=" + std::to_string(times)});
    const bool ran = run_quietly(command);
    std::ifstream report(output);
    std::string line;
    counts.clear();
    while (ran && std::getline(report, line)) {
        if (perf) {
            // "count,unit,event,..."
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, ',');) {
                fields.push_back(field);
            }
            // Comment lines and entries such as "<not counted>" do not start with a digit and drop
            // out here.
            if (fields.size() >= 3 && !fields[0].empty() &&
                isdigit(static_cast<unsigned char>(fields[0][0])) != 0) {
                const std::string &event = fields[2];
                const size_t colon = event.find("sys_enter");
                const std::string name = event == "raw_syscalls:sys_enter"
                                             ? "total"
                                             : event.substr(colon + strlen("sys_enter_"));
                // A line "12,,syscalls:sys_enter_openat" sets counts["openat"] to 12.
                counts[name] = strtol(fields[0].c_str(), nullptr, 10);
            }
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        // "% time, seconds, usecs/call, calls, [errors,] syscall"
        if (words.size() >= 5 && isdigit(static_cast<unsigned char>(words[0][0])) != 0) {
            // The errors column may be blank, so a row has five or six words: the count is at
            // index 3 either way, and the name is taken from the end.
            counts[words.back()] = strtol(words[3].c_str(), nullptr, 10);
        }
    }
    unlink(output);
    return ran && counts.count("total") == 1;
}

} // namespace

bool perf_counts_syscalls() {
    // Probed once per process, so both runs that count_syscalls subtracts use the same tool.
    static const bool works = run_quietly(
        {"perf", "stat", "-x,", "-o", "/dev/null", "-e", "raw_syscalls:sys_enter", "--", "true"});
    return works;
}

// The system calls of `repeat` snapshots: two child runs that differ by
// that many snapshots, so start-up and the first snapshot's one-time work
// drop out.
bool count_syscalls(Reader reader, const std::string &root, long repeat, SyscallCounts &per_run) {
    SyscallCounts once;
    SyscallCounts more;
    if (!count_run(reader, root, 1, once) || !count_run(reader, root, 1 + repeat, more)) {
        return false;
    }
    per_run.clear();
    for (const auto &[name, count] : more) {
        // The result covers all `repeat` snapshots together. With repeat 10, 25 calls in the short
        // run and 205 in the long one give 180, or 18 per snapshot.
        const long difference = count - (once.count(name) != 0 ? once.at(name) : 0);
        if (difference > 0) {
            per_run[name] = difference;
        }
    }
    return true;
}

// Stops at the first failed snapshot, so 0 means that all child_times of them succeeded; 2 marks
// an unknown reader name.
int run_child() {
    Reader reader = Reader::library;
    if (!parse_reader(options().child, reader)) {
        return 2;
    }
    for (long i = 0; i < options().child_times; ++i) {
        if (!run_once(reader, options().child_root)) {
            return 1;
        }
    }
    return 0;
}

} // namespace bench
