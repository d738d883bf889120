// SPDX-License-Identifier: MIT
#include "recording_lines.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "text.h"
#include "unreadable.h"
#include "view.h"

namespace varnok::tool {

namespace {

using Json = nlohmann::ordered_json;

// The longest name or type a record holds, without its terminating zero.
inline constexpr size_t TEXT_LIMIT = sizeof(cpu_record::name) - 1;

// A line that is no line of the format; what is wrong with it.
class Malformed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value as a recording keeps it: null where it could not be read.
Json value_json(FieldId id, const Node &node) {
    const Value &value = node[id];
    if (id == FieldId::incomplete) {
        return value.number != 0;
    }
    switch (value.state) {
    case Value::State::text:
        return escape_invalid_utf8(node.text);
    case Value::State::number:
        return field(id).unit == Unit::seconds ? Json(value.stamp()) : Json(value.number);
    default:
        break;
    }
    return nullptr;
}

// The node's name, then its values in the order of the place's keys.
Json node_json(const Node &node) {
    Json out;
    out["name"] = escape_invalid_utf8(node.name);
    for (const FieldId id : recorded_fields(node.place)) {
        out[field(id).reading(node.place)->record_key] = value_json(id, node);
    }
    return out;
}

Json level_json(const View &view, const Node &level) {
    Json out = node_json(level);
    if (!level[FieldId::cpus].readable()) {
        out["cpus"] = nullptr;
    } else {
        out["cpus"] = Json::array();
        for (const int cpu : level.cpus) {
            out["cpus"].push_back(node_json(view.node(cpu)));
        }
    }
    if (!level[FieldId::systems].readable()) {
        out["systems"] = nullptr;
    } else {
        out["systems"] = Json::array();
        for (const int system : level.systems) {
            out["systems"].push_back(level_json(view, view.node(system)));
        }
    }
    return out;
}

// The hypervisor's type, its values, then its guests.
Json guests_json(const View &view) {
    const Node &top = view.top();
    Json out = {{"type", escape_invalid_utf8(top.name)}};
    for (const FieldId id : recorded_fields(top.place)) {
        out[field(id).reading(top.place)->record_key] = value_json(id, top);
    }
    Json guests = Json::array();
    for (const int guest : top.systems) {
        guests.push_back(node_json(view.node(guest)));
    }
    out["guests"] = std::move(guests);
    return out;
}

std::string dump(const Json &document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::strict);
}

} // namespace

RecordingHeader current_header(const char *tool) {
    RecordingHeader header;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        header.host = host;
    }
    header.tool = tool;
    header.tool_version = VARNOK_VERSION;
    return header;
}

std::string header_line(const RecordingHeader &header) {
    return dump({{"format", RECORDING_FORMAT},
                 {"version", header.version},
                 {"host", escape_invalid_utf8(header.host)},
                 {"tool", header.tool},
                 {"tool_version", header.tool_version}});
}

std::string snapshot_line(const View &view) {
    if (view.guests()) {
        return dump({{"zvm", guests_json(view)}});
    }
    Json level = level_json(view, view.top());
    Json out;
    out["stamp"] = view.stamp;
    out["hypervisor"] = std::move(level["name"]);
    out["level"] = view.top()[FieldId::level].count() == LEVEL_HYPERVISOR ? "hypervisor" : "system";
    out["cpus"] = std::move(level["cpus"]);
    out["systems"] = std::move(level["systems"]);
    return dump(out);
}

std::string failure_line(const RecordedFailure &failure) {
    return dump({{"failed", escape_invalid_utf8(failure.cause)}, {"time", failure.time}});
}

namespace {

// How deep systems may nest in a line: far more than a hypervisor has.
inline constexpr int NESTING_LIMIT = 64;

const Json &member(const Json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw Malformed(std::string("no \"") + key + "\"");
    }
    return *found;
}

uint64_t counter_of(const Json &object, const char *key) {
    const Json &value = member(object, key);
    if (value.is_null()) {
        return UNREADABLE;
    }
    if (!value.is_number_unsigned() || unreadable(value.get<uint64_t>())) {
        throw Malformed(std::string("\"") + key + "\" is no counter");
    }
    return value.get<uint64_t>();
}

int32_t count_of(const Json &value, const char *key) {
    if (value.is_null()) {
        return -1;
    }
    if (!value.is_number_unsigned() || value.get<uint64_t>() > INT32_MAX) {
        throw Malformed(std::string("\"") + key + "\" is no count");
    }
    return static_cast<int32_t>(value.get<uint64_t>());
}

long stamp_of(const Json &object, const char *key) {
    const Json &value = member(object, key);
    if (!value.is_number_unsigned() ||
        value.get<uint64_t>() > static_cast<uint64_t>(RECORDING_TIME_MAX)) {
        throw Malformed(std::string("\"") + key + "\" is no time in seconds from 0 to " +
                        std::to_string(RECORDING_TIME_MAX));
    }
    return value.get<long>();
}

std::string text_of(const Json &object, const char *key) {
    const Json &value = member(object, key);
    std::optional<std::string> text;
    if (value.is_string()) {
        text = unescape_invalid_utf8(value.get_ref<const std::string &>());
    }
    if (!text) {
        throw Malformed(std::string("\"") + key + "\" is no text");
    }
    return *text;
}

void copy_text(char (&field)[TEXT_LIMIT + 1], const Json &object, const char *key) {
    const std::string text = text_of(object, key);
    if (text.size() > TEXT_LIMIT || text.find('\0') != std::string::npos) {
        throw Malformed(std::string("\"") + key + "\" is longer than a record holds");
    }
    std::memcpy(field, text.data(), text.size());
}

const Json *array_or_null(const Json &object, const char *key) {
    const Json &value = member(object, key);
    if (value.is_null()) {
        return nullptr;
    }
    if (!value.is_array() || value.size() > INT32_MAX) {
        throw Malformed(std::string("\"") + key + "\" is no list");
    }
    return &value;
}

void fill_cpus(system_record &level, const Json &object) {
    const Json *cpus = array_or_null(object, "cpus");
    const auto count = cpus == nullptr ? -1 : static_cast<int32_t>(cpus->size());
    if (!add_recorded_cpus(level, count)) {
        throw std::bad_alloc();
    }
    for (int32_t i = 0; i < level.cpu_count; ++i) {
        const Json &cpu = (*cpus)[static_cast<size_t>(i)];
        cpu_record &record = level.cpus[i];
        if (!cpu.is_object()) {
            throw Malformed("a CPU is no object");
        }
        record.level = level.level;
        copy_text(record.name, cpu, "name");
        copy_text(record.type, cpu, "type");
        record.mgmtime = counter_of(cpu, "mgmtime");
        record.cputime = counter_of(cpu, "cputime");
        record.onlinetime = counter_of(cpu, "onlinetime");
    }
}

void fill_level(system_record &level, const Json &object, int depth) {
    if (!object.is_object()) {
        throw Malformed("a system is no object");
    }
    if (depth > NESTING_LIMIT) {
        throw Malformed("systems nested too deep");
    }
    fill_cpus(level, object);
    const Json *systems = array_or_null(object, "systems");
    if (!add_recorded_systems(level,
                              systems == nullptr ? -1 : static_cast<int32_t>(systems->size()))) {
        throw std::bad_alloc();
    }
    for (int32_t i = 0; i < level.system_count; ++i) {
        system_record &system = level.systems[i];
        const Json &nested = (*systems)[static_cast<size_t>(i)];
        system.level = LEVEL_SYSTEM;
        fill_level(system, nested, depth + 1);
        copy_text(system.name, nested, "name");
    }
}

void fill_guest(zvm_guest_record &guest, const Json &object) {
    if (!object.is_object() || !member(object, "incomplete").is_boolean()) {
        throw Malformed("a guest is no object with \"incomplete\" true or false");
    }
    copy_text(guest.name, object, "name");
    guest.incomplete = member(object, "incomplete").get<bool>() ? 1 : 0;
    guest.cpu_count = count_of(member(object, "cpu_count"), "cpu_count");
    guest.capped = count_of(member(object, "capped"), "capped");
    guest.dedicated = count_of(member(object, "dedicated"), "dedicated");
    uint64_t zvm_guest_record::*const counters[] = {
        &zvm_guest_record::onlinetime_us,     &zvm_guest_record::cputime_us,
        &zvm_guest_record::weight_min,        &zvm_guest_record::weight_max,
        &zvm_guest_record::weight_cur,        &zvm_guest_record::mem_min_kib,
        &zvm_guest_record::mem_max_kib,       &zvm_guest_record::mem_used_kib,
        &zvm_guest_record::mem_share_kib,     &zvm_guest_record::samples_cpu_using,
        &zvm_guest_record::samples_cpu_delay, &zvm_guest_record::samples_mem_delay,
        &zvm_guest_record::samples_idle,      &zvm_guest_record::samples_other,
        &zvm_guest_record::samples_total};
    const char *const keys[] = {"onlinetime_us",     "cputime_us",        "weight_min",
                                "weight_max",        "weight_cur",        "mem_min_kib",
                                "mem_max_kib",       "mem_used_kib",      "mem_share_kib",
                                "samples_cpu_using", "samples_cpu_delay", "samples_mem_delay",
                                "samples_idle",      "samples_other",     "samples_total"};
    static_assert(std::size(counters) == std::size(keys));
    for (size_t i = 0; i < std::size(keys); ++i) {
        guest.*counters[i] = counter_of(object, keys[i]);
    }
}

ZvmSnapshot guests_of(const Json &object) {
    const Json &guests = member(object, "guests");
    if (!object.is_object() || !guests.is_array() || guests.size() > INT32_MAX) {
        throw Malformed("\"zvm\" is no object with a list of guests");
    }
    ZvmSnapshot record = recorded_zvm(new_recorded_guests(static_cast<int32_t>(guests.size())));
    if (!record) {
        throw std::bad_alloc();
    }
    copy_text(record->type, object, "type");
    record->stamp = stamp_of(object, "stamp");
    record->cpu_count = count_of(member(object, "cpu_count"), "cpu_count");
    for (int32_t i = 0; i < record->guest_count; ++i) {
        fill_guest(record->guests[i], guests[static_cast<size_t>(i)]);
    }
    return record;
}

RecordedSnapshot snapshot_of(const Json &object) {
    RecordedSnapshot snapshot;
    const auto zvm = object.find("zvm");
    if (zvm != object.end()) {
        snapshot.guests = guests_of(*zvm);
        return snapshot;
    }
    snapshot.tree = recorded_snapshot(new_recorded_root());
    if (!snapshot.tree) {
        throw std::bad_alloc();
    }
    system_record &root = *snapshot.tree;
    const std::string level = text_of(object, "level");
    if (level != "hypervisor" && level != "system") {
        throw Malformed("\"level\" is neither \"hypervisor\" nor \"system\"");
    }
    root.level = level == "hypervisor" ? LEVEL_HYPERVISOR : LEVEL_SYSTEM;
    root.stamp = stamp_of(object, "stamp");
    copy_text(root.name, object, "hypervisor");
    fill_level(root, object, 0);
    return snapshot;
}

RecordingHeader header_of(const Json &object) {
    if (member(object, "format") != RECORDING_FORMAT) {
        throw Malformed(std::string("no recording: \"format\" is not \"") + RECORDING_FORMAT +
                        "\"");
    }
    const Json &version = member(object, "version");
    if (!version.is_number_unsigned() || version.get<uint64_t>() < 1) {
        throw Malformed("\"version\" is no version number");
    }
    if (version.get<uint64_t>() > static_cast<uint64_t>(RECORDING_VERSION)) {
        throw Malformed("format version " + version.dump() +
                        " is newer than this program reads (up to " +
                        std::to_string(RECORDING_VERSION) + ")");
    }
    RecordingHeader header;
    header.version = version.get<int>();
    header.host = text_of(object, "host");
    header.tool = text_of(object, "tool");
    header.tool_version = text_of(object, "tool_version");
    return header;
}

} // namespace

std::optional<RecordedLine> parse_line(std::string_view line, std::string *error) {
    const Json object = Json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = NOT_JSON_OBJECT;
        return std::nullopt;
    }
    RecordedLine parsed;
    try {
        if (object.contains("format")) {
            parsed.header = header_of(object);
        } else if (object.contains("failed")) {
            parsed.failure = RecordedFailure{stamp_of(object, "time"), text_of(object, "failed")};
        } else {
            parsed.snapshot = snapshot_of(object);
        }
    } catch (const Malformed &malformed) {
        *error = malformed.what();
        return std::nullopt;
    } catch (const nlohmann::json::exception &exception) {
        *error = exception.what();
        return std::nullopt;
    }
    return parsed;
}

} // namespace varnok::tool
