// SPDX-License-Identifier: MIT
#include "recording_lines.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "recorded_values.h"
#include "text.h"
#include "unreadable.h"
#include "view.h"

namespace varnok::tool {

namespace {

using recorded::array_or_null;
using recorded::member;
using recorded::read_recorded;
using recorded::record_text;
using recorded::stamp_of;
using recorded::text_of;

// A value as a recording keeps it: null where it could not be read.
Json value_json(const Reading &reading, FieldId id, const Node &node) {
    const Value &value = node[id];
    // A flag is written from its number before its state is looked at, because recorded_value
    // takes only true or false for it and would refuse a null.
    if (reading.read.form == Form::flag) {
        return value.number != 0;
    }
    switch (value.state) {
    case Value::State::text:
        return escape_invalid_utf8(node.text);
    case Value::State::number:
        return reading.read.form == Form::stamp ? Json(value.stamp()) : Json(value.number);
    default:
        break;
    }
    return nullptr;
}

// The node's values that a recording keeps, in the order of the place's
// keys.
void add_recorded(Json &out, const Node &node) {
    for (const FieldId id : recorded_fields(node.place)) {
        const Reading &reading = *field(id).reading(node.place);
        out[reading.record_key] = value_json(reading, id, node);
    }
}

// The node's name, then its values.
Json node_json(const Node &node) {
    Json out;
    out["name"] = escape_invalid_utf8(node.name);
    add_recorded(out, node);
    return out;
}

Json level_json(const View &view, const Node &level) {
    Json out = node_json(level);
    // Null and an empty list differ: null says that the CPUs could not be read, [] that there are
    // none. array_or_null and count_of_list keep them apart on the way back, as -1 and 0.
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
            // Recurses for systems within systems; the lists hold indices of nodes in the view,
            // not the nodes themselves.
            out["systems"].push_back(level_json(view, view.node(system)));
        }
    }
    return out;
}

// The hypervisor's type, its values, then its guests.
Json guests_json(const View &view) {
    const Node &top = view.top();
    Json out = {{"type", escape_invalid_utf8(top.name)}};
    add_recorded(out, top);
    Json guests = Json::array();
    for (const int guest : top.systems) {
        guests.push_back(node_json(view.node(guest)));
    }
    out["guests"] = std::move(guests);
    return out;
}

std::string dump(const Json &document) {
    // An indent of -1 puts the document on one line, and line breaks within strings are escaped.
    // The strict handler throws on invalid UTF-8, which is why names, causes and the host go
    // through escape_invalid_utf8 first.
    return document.dump(-1, ' ', false, Json::error_handler_t::strict);
}

} // namespace

RecordingHeader current_header(const char *tool) {
    RecordingHeader header;
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the array is offered, so its last zero stays even if the name is cut. If
    // the call fails, the host is left empty and the header is still made.
    if (gethostname(host, sizeof host - 1) == 0) {
        header.host = host;
    }
    header.tool = tool;
    header.tool_version = VARNOK_VERSION;
    return header;
}

std::string header_line(const RecordingHeader &header) {
    // parse_line knows a header by its "format" key, so no other kind of line may have that key at
    // its top.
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
    // The whole tree is built once and then taken apart: its name becomes "hypervisor", and its
    // lists are moved to the end of the line. The top's own values are added anew between them, as
    // the keys keep the order in which they are inserted.
    Json level = level_json(view, view.top());
    Json out;
    out["stamp"] = view.stamp;
    out["hypervisor"] = std::move(level["name"]);
    out["level"] = view.top()[FieldId::level].count() == LEVEL_HYPERVISOR ? "hypervisor" : "system";
    add_recorded(out, view.top());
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

// The count of a list that may be null, as a level keeps it.
Value count_of_list(const Json *list) {
    // The cast cannot overflow, as array_or_null and read_guests refuse lists longer than
    // INT32_MAX.
    return Value::of_count(list == nullptr ? -1 : static_cast<int32_t>(list->size()));
}

// Where a line's nodes go: into its view, or where the line is only
// checked, each into a node of its place that the next one of the place
// overwrites.
class LineNodes {
  public:
    explicit LineNodes(SnapshotRead read) : keep_(read == SnapshotRead::view) {}

    // The node added, by its index (view.h's calls when kept).
    int top(Place place, std::string name) {
        return keep_ ? add_top(view, place, std::move(name)) : scratch(place);
    }
    int cpu(int level, std::string name) {
        return keep_ ? add_cpu(view, level, std::move(name)) : scratch(Place::cpu);
    }
    int system(int level, std::string name) {
        return keep_ ? add_system(view, level, std::move(name)) : scratch(Place::system);
    }
    int guest(int top, std::string name) {
        return keep_ ? add_guest(view, top, std::move(name)) : scratch(Place::guest);
    }
    Node &operator[](int index) {
        // An index from 0 up is a node of the view, a negative one a scratch node. The place
        // numbered 2 gets index -3 from scratch(), and -1 - (-3) leads back to 2.
        return index >= 0 ? view.nodes[static_cast<size_t>(index)]
                          : scratch_[static_cast<size_t>(-1 - index)];
    }

    [[nodiscard]] bool kept() const { return keep_; }

    View view; // what is kept

  private:
    // The index of the place's node that the next overwrites.
    int scratch(Place place) {
        Node &node = scratch_[static_cast<size_t>(place)];
        // Set up at the first use only; later nodes of the place find the values of the one
        // before. A nested system thus overwrites the system around it, so a level's node must not
        // be read again once its systems have been.
        if (node.values.empty()) {
            node.place = place;
            node.values.resize(value_count(place));
        }
        return -1 - static_cast<int>(place);
    }

    bool keep_;
    std::array<Node, PLACE_COUNT> scratch_;
};

// The nodes that a level's object and the systems below it hold at the
// most (its list members that are objects); 0 for another value.
size_t nodes_in(const Json &level, int depth) {
    // Used to reserve room before anything is checked, so it must bear malformed input. A top with
    // 2 CPUs and one system with 3 CPUs gives 1 + 2 + (1 + 3) = 7. Past NESTING_LIMIT it counts
    // the object but goes no deeper, which bounds the recursion.
    size_t count = level.is_object() ? 1 : 0;
    const auto cpus = level.find("cpus");
    const auto systems = level.find("systems");
    if (count == 0 || depth > NESTING_LIMIT) {
        return count;
    }
    if (cpus != level.end() && cpus->is_array()) {
        count += cpus->size();
    }
    for (size_t i = 0; systems != level.end() && systems->is_array() && i < systems->size(); ++i) {
        count += nodes_in((*systems)[i], depth + 1);
    }
    return count;
}

void read_cpus(LineNodes &nodes, int level, const Json &object) {
    const Json *cpus = array_or_null(object, "cpus");
    nodes[level][FieldId::cpus] = count_of_list(cpus);
    if (nodes.kept() && cpus != nullptr) {
        nodes[level].cpus.reserve(cpus->size());
    }
    // Copied rather than referred to, since adding a CPU can grow the view's node vector and move
    // the level's node.
    const Value level_value = nodes[level][FieldId::level];
    for (size_t i = 0; cpus != nullptr && i < cpus->size(); ++i) {
        const Json &cpu = (*cpus)[i];
        if (!cpu.is_object()) {
            throw Malformed("a CPU is no object");
        }
        Node &node = nodes[nodes.cpu(level, record_text(cpu, "name"))];
        node[FieldId::level] = level_value;
        read_recorded(node, cpu);
    }
}

// The CPUs and systems of the level at index, and all below them. A
// system's name is checked after what the system holds: a line with a
// fault in both is refused for the one within.
void read_level(LineNodes &nodes, int index, const Json &object, int depth) {
    read_cpus(nodes, index, object);
    const Json *systems = array_or_null(object, "systems");
    nodes[index][FieldId::systems] = count_of_list(systems);
    if (nodes.kept() && systems != nullptr) {
        nodes[index].systems.reserve(systems->size());
    }
    for (size_t i = 0; systems != nullptr && i < systems->size(); ++i) {
        const Json &nested = (*systems)[i];
        if (!nested.is_object()) {
            throw Malformed("a system is no object");
        }
        // The top has depth 0, so systems at depths 1 to 64 are read and one at 65 is refused.
        // This bounds the recursion for a line of any nesting.
        if (depth + 1 > NESTING_LIMIT) {
            throw Malformed("systems nested too deep");
        }
        std::optional<Malformed> bad_name;
        std::string name;
        try {
            name = record_text(nested, "name");
        } catch (const Malformed &malformed) {
            // The fault is kept for later and the node gets an empty name meanwhile. That node
            // never reaches a caller, as one of the two exceptions abandons the view.
            bad_name = malformed;
        }
        const int system = nodes.system(index, std::move(name));
        // Set before read_level, because read_cpus copies the level's value to each of its CPUs.
        nodes[system][FieldId::level] = Value::of_count(LEVEL_SYSTEM);
        read_recorded(nodes[system], nested);
        read_level(nodes, system, nested, depth + 1);
        if (bad_name) {
            throw *bad_name;
        }
    }
}

void read_levels(LineNodes &nodes, const Json &object) {
    const std::string level = text_of(object, "level");
    if (level != "hypervisor" && level != "system") {
        throw Malformed("\"level\" is neither \"hypervisor\" nor \"system\"");
    }
    // The stamp goes straight into the view, even when the nodes are only scratch; it is all that
    // SnapshotRead::stamp gives back.
    nodes.view.stamp = stamp_of(object, "stamp");
    if (nodes.kept()) {
        nodes.view.nodes.reserve(nodes_in(object, 0));
    }
    const int top = nodes.top(Place::top, record_text(object, "hypervisor"));
    nodes[top][FieldId::level] =
        Value::of_count(level == "hypervisor" ? LEVEL_HYPERVISOR : LEVEL_SYSTEM);
    nodes[top][FieldId::epoch] = Value::of_stamp(nodes.view.stamp);
    read_recorded(nodes[top], object);
    read_level(nodes, top, object, 0);
}

void read_guests(LineNodes &nodes, const Json &object) {
    // Comes before the is_object() test, which is possible because member() throws Malformed for a
    // value that is no object. Null is refused here, unlike for a level's lists.
    const Json &guests = member(object, "guests");
    if (!object.is_object() || !guests.is_array() || guests.size() > INT32_MAX) {
        throw Malformed("\"zvm\" is no object with a list of guests");
    }
    if (nodes.kept()) {
        nodes.view.nodes.reserve(1 + guests.size());
    }
    const int top = nodes.top(Place::guest_top, record_text(object, "type"));
    read_recorded(nodes[top], object);
    // The number of guests comes from the list's length. The stamp below is the top's epoch, so it
    // can be taken only after read_recorded has filled the node.
    nodes[top][FieldId::systems] = count_of_list(&guests);
    nodes.view.stamp = nodes[top][FieldId::epoch].stamp();
    for (const Json &guest : guests) {
        if (!guest.is_object() || !member(guest, "incomplete").is_boolean()) {
            throw Malformed("a guest is no object with \"incomplete\" true or false");
        }
        read_recorded(nodes[nodes.guest(top, record_text(guest, "name"))], guest);
    }
}

View snapshot_of(const Json &object, SnapshotRead read) {
    LineNodes nodes(read);
    const auto zvm = object.find("zvm");
    if (zvm != object.end()) {
        read_guests(nodes, *zvm);
    } else {
        read_levels(nodes, object);
    }
    // Runs once every node has been read. When the line is only checked, the view has no nodes and
    // nothing is derived.
    for (Node &node : nodes.view.nodes) {
        derive_values(node);
    }
    // The view is a member of a local object, so without the move it would be copied, nodes and
    // all.
    return std::move(nodes.view);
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
    // Compared at full width before the narrowing to int below, so a huge number cannot wrap to a
    // valid version. It also comes before the other members are read, so a newer header is refused
    // for its version and not for a key that it lacks.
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

std::optional<RecordedLine> parse_line(std::string_view line, std::string *error,
                                       SnapshotRead read) {
    // With exceptions turned off, a syntax error gives a discarded value, which gets the same
    // message as valid JSON that is no object.
    const Json object = Json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = NOT_JSON_OBJECT;
        return std::nullopt;
    }
    RecordedLine parsed;
    try {
        // The kind of line is decided by its keys in this order: "format" wins over "failed", and
        // a line with neither is read as a snapshot, where missing keys are reported.
        if (object.contains("format")) {
            parsed.header = header_of(object);
        } else if (object.contains("failed")) {
            parsed.failure = RecordedFailure{stamp_of(object, "time"), text_of(object, "failed")};
        } else {
            parsed.snapshot = snapshot_of(object, read);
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
