// SPDX-License-Identifier: MIT
#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace varnok::report {

namespace {

// Settles which recordings get read and in what order, without opening them. input_files either
// narrows the history directory to today's files or expands the named paths; directories go
// through list_directory, which sorts the names and drops the days that outside_span rules out.
// Trouble with listing a directory becomes a note and does not end the run.
inline constexpr size_t DATE_LENGTH = 10; // YYYY-MM-DD

// The local day that a name starting with YYYY-MM-DD stands for, as the
// stamps of its start and of the next day's start.
std::optional<std::pair<long, long>> day_of_name(const std::string &name) {
    struct tm parts {};
    const char *end = strptime(name.c_str(), "%Y-%m-%d", &parts);
    // strptime also takes shorter fields, so its end must sit right after ten characters:
    // "2027-1-3" ends at eight and is no day name, while text after a full date is fine.
    if (end == nullptr || end != name.c_str() + DATE_LENGTH) {
        return std::nullopt;
    }
    parts.tm_isdst = -1;
    const time_t start = mktime(&parts);
    // mktime turns day 32 of January into 1 February, and stepping the calendar keeps days of 23
    // or 25 hours right where the clocks change. The first call filled in tm_isdst, hence the
    // second reset to -1.
    parts.tm_mday += 1;
    parts.tm_isdst = -1;
    const time_t next = mktime(&parts);
    if (start == static_cast<time_t>(-1) || next == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<long>(start), static_cast<long>(next));
}

bool outside_span(const std::string &name, const Options &options) {
    const auto day = day_of_name(name);
    if (!day) {
        return false;
    }
    // A day that ends exactly at from is out; a day that starts exactly at to is still in.
    return (options.from && day->second <= *options.from) ||
           (options.to && day->first > *options.to);
}

void list_directory(const std::string &path, const Options &options, InputFiles &inputs) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name[0] == '.' || !entry->is_regular_file(error)) {
            continue;
        }
        names.push_back(name);
    }
    if (error) {
        inputs.lost = true;
        inputs.notes.push_back(path + ": " + error.message());
    }
    // Directory order is arbitrary; dates written year first sort by time as plain text.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        if (!outside_span(name, options)) {
            inputs.files.push_back((std::filesystem::path(path) / name).string());
        }
    }
}

} // namespace

std::string day_file_name(long stamp) {
    const time_t seconds = stamp;
    struct tm parts {};
    char text[32] = "unknown";
    if (localtime_r(&seconds, &parts) != nullptr) {
        (void)std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    }
    return std::string(text) + ".jsonl.zst";
}

InputFiles input_files(const Options &options, long now) {
    InputFiles inputs;
    if (options.inputs.empty() && !options.from && !options.to) {
        // Today's file, and the parts of today that a cut file was set
        // aside as (varnok-record(8)), in time order.
        const std::string today = day_file_name(now);
        InputFiles listed;
        list_directory(options.history, options, listed);
        inputs.notes = listed.notes;
        for (const std::string &file : listed.files) {
            const std::string name = std::filesystem::path(file).filename().string();
            // Eleven characters take in the dot after the date, so "2027-01-03.x" matches that day
            // and "2027-01-03-x" does not.
            if (name.compare(0, DATE_LENGTH + 1, today, 0, DATE_LENGTH + 1) == 0) {
                inputs.files.push_back(file);
            }
        }
        if (inputs.files.empty()) {
            inputs.notes.push_back(options.history + ": no recording of today, " + today);
        }
        return inputs;
    }
    std::vector<std::string> named = options.inputs;
    if (named.empty()) {
        named.push_back(options.history);
    }
    for (const std::string &path : named) {
        struct stat status {};
        // A path that stat cannot examine is kept as a file rather than dropped.
        if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            list_directory(path, options, inputs);
        } else {
            inputs.files.push_back(path);
        }
    }
    return inputs;
}

} // namespace varnok::report
