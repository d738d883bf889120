// SPDX-License-Identifier: MIT
#include "lpar_line.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "counter_digits.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::report {

namespace {

namespace ondemand = simdjson::ondemand;

// Names and types fit the library's records.
inline constexpr size_t MAX_NAME = 260;

// Members are read inline, a CPU's five in one function.

// A string token without escapes (and the blanks after it): the text
// between its quotes, which needs no copy to unescape.
bool plain_string(std::string_view token, std::string_view &text) {
    while (!token.empty() && counter_digits::json_space(token.back())) {
        token.remove_suffix(1);
    }
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        return false;
    }
    text = token.substr(1, token.size() - 2);
    // A loop of its own: a library call costs more than a name's few bytes.
    return std::none_of(text.begin(), text.end(), [](char byte) { return byte == '\\'; });
}

// A name or type as the recording escapes its bytes (text.h).
[[gnu::always_inline]] inline bool text_member(ondemand::object &object, std::string_view key,
                                               std::string &out) {
    ondemand::value value;
    if (object.find_field(key).get(value) != simdjson::SUCCESS) {
        return false;
    }
    std::string_view text;
    if (plain_string(value.raw_json_token(), text)) {
        out.assign(text);
        return out.size() <= MAX_NAME;
    }
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    // A loop of its own: a library call costs more than a name's few bytes.
    if (std::none_of(text.begin(), text.end(), [](char byte) { return byte == '\\'; })) {
        out.assign(text);
    } else {
        std::optional<std::string> bytes = tool::unescape_invalid_utf8(text);
        if (!bytes) {
            return false;
        }
        out = std::move(*bytes);
    }
    return out.size() <= MAX_NAME;
}

// A counter: null where unreadable, else at most 2^64 - 2.
[[gnu::always_inline]] inline bool counter_member(ondemand::object &object, std::string_view key,
                                                  uint64_t &out) {
    ondemand::value value;
    if (object.find_field(key).get(value) != simdjson::SUCCESS) {
        return false;
    }
    // Mostly a number of the recorder's digits, left to the iterator to
    // step over; null where unreadable.
    if (read_counter_digits(value.raw_json_token(), out)) {
        return !tool::unreadable(out);
    }
    const simdjson::error_code number = value.get_uint64().get(out);
    if (number == simdjson::SUCCESS) {
        return !tool::unreadable(out);
    }
    bool null = false;
    if (number != simdjson::INCORRECT_TYPE || value.is_null().get(null) != simdjson::SUCCESS ||
        !null) {
        return false;
    }
    out = tool::UNREADABLE;
    return true;
}

// The entry at index, reusing the one that a line before left there.
template <typename Entry> Entry &slot(std::vector<Entry> &entries, size_t index) {
    return index < entries.size() ? entries[index] : entries.emplace_back();
}

// A CPU's five members.
[[gnu::always_inline]] inline bool read_cpu(ondemand::object &object, CpuReading &cpu) {
    return text_member(object, "name", cpu.name) && text_member(object, "type", cpu.type) &&
           counter_member(object, "mgmtime", cpu.counters.mgmtime) &&
           counter_member(object, "cputime", cpu.counters.cputime) &&
           counter_member(object, "onlinetime", cpu.counters.onlinetime);
}

// The objects of the array member key, each read by read_entry into its
// slot; entries then holds as many as the array. Inlined into each caller,
// which names a constant key.
template <auto read_entry, typename Entry>
[[gnu::always_inline]] inline bool read_objects(ondemand::object &parent, std::string_view key,
                                                std::vector<Entry> &entries) {
    ondemand::array array;
    if (parent.find_field(key).get_array().get(array) != simdjson::SUCCESS) {
        return false;
    }
    size_t count = 0;
    for (auto element : array) {
        ondemand::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) {
            return false;
        }
        if (!read_entry(object, slot(entries, count++))) {
            return false;
        }
    }
    entries.resize(count);
    return true;
}

// A level's CPUs: one function for the physical CPUs and every
// partition's, not the walk inlined twice.
bool read_cpus(ondemand::object &level, std::vector<CpuReading> &cpus) {
    return read_objects<read_cpu>(level, "cpus", cpus);
}

bool read_partition(ondemand::object &object, PartitionReading &partition) {
    if (!text_member(object, "name", partition.name) || !read_cpus(object, partition.cpus)) {
        return false;
    }
    partition.cpu_count = static_cast<int32_t>(partition.cpus.size());
    // The systems below a partition have no CPUs of the pools; their
    // structure is checked, their values left alone.
    ondemand::value below;
    return object.find_field("systems").get(below) == simdjson::SUCCESS;
}

} // namespace

bool LparLineParser::parse(std::string &line, LparReading &reading) {
    // The recorder's snapshot ends with its systems; the parser reads no
    // further than them.
    const size_t length = line.size();
    if (length < 2 || line.compare(length - 2, 2, "]}") != 0) {
        return false;
    }
    if (line.capacity() < length + simdjson::SIMDJSON_PADDING) {
        line.reserve(length + simdjson::SIMDJSON_PADDING);
    }
    ondemand::document document;
    if (parser_.iterate(line.data(), length, line.capacity()).get(document) != simdjson::SUCCESS) {
        return false;
    }
    ondemand::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS) {
        return false;
    }
    int64_t stamp = 0;
    std::string level;
    if (root.find_field("stamp").get_int64().get(stamp) != simdjson::SUCCESS ||
        !text_member(root, "hypervisor", reading.type) || !text_member(root, "level", level) ||
        (level != "hypervisor" && level != "system") || !read_cpus(root, reading.physical) ||
        !read_objects<read_partition>(root, "systems", reading.partitions)) {
        return false;
    }
    reading.stamp = static_cast<long>(stamp);
    return true;
}

} // namespace varnok::report
