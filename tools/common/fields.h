// SPDX-License-Identifier: MIT
// The catalogue of what the tools show of a snapshot: every datum once,
// with its column heading (and so its --output name, JSON and -P key), its
// unit, the kinds of node that have it, how it is read from the libraries'
// records and kept in a recording, and its metric family. The programs'
// columns, keys and families all index this one table.
#ifndef VARNOK_TOOL_FIELDS_H
#define VARNOK_TOOL_FIELDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metric_families.h"
#include "unreadable.h"

namespace varnok::tool {

struct Node;

// What a node of a view stands for.
enum class NodeKind : uint8_t { hypervisor, system, guest, cpu };
inline constexpr unsigned kind_bit(NodeKind kind) {
    return 1U << static_cast<unsigned>(kind);
}
const char *kind_name(NodeKind kind); // "hypervisor", "system", "guest", "cpu"

// The record a node's values are read from: the top or a system of a tree
// of levels, one of its CPUs, or the top or a guest of a tree of guests.
enum class Place : uint8_t { top, system, cpu, guest_top, guest };
inline constexpr size_t PLACE_COUNT = 5;
inline constexpr unsigned place_bit(Place place) {
    return 1U << static_cast<unsigned>(place);
}
// The places of the nodes that a node at the place holds (place_bit): its
// CPUs and systems at the top or a system of a tree of levels, its guests
// at the top of a tree of guests, none at a CPU or a guest.
unsigned places_below(Place place);
// The places of a tree whose top is at place top (place_bit): the top, the
// systems below it and their CPUs, or the top and its guests.
unsigned tree_places(Place top);
// What the tools call a node at the place in their messages: one, more
// than one ("system", "systems"), and its CPUs ("CPUs", "vCPUs").
struct PlaceWords {
    const char *one;
    const char *many;
    const char *cpus;
};
const PlaceWords &place_words(Place place);

// The kinds of table that show the catalogue's columns: a tree or a list
// for people, either on a wide terminal, lines of cells or of KEY="value"
// pairs, and JSON.
enum class TableKind : uint8_t { tree, list, wide, lines, json };
inline constexpr unsigned table_bit(TableKind table) {
    return 1U << static_cast<unsigned>(table);
}

enum class FieldId : uint8_t {
    name,
    kind,
    path,
    system,
    type,
    level,
    cpus,
    systems,
    busy,
    mgmt,
    mgmtime,
    cputime,
    onlinetime,
    stamp,
    epoch,
    vcpus,
    memory,
    memmin,
    memmax,
    memused,
    memshare,
    weight,
    weightmin,
    weightmax,
    flags,
    capped,
    dedicated,
    using_share,
    cpudelay,
    memdelay,
    idle,
    other,
    samples,
    sampleusing,
    samplecpudelay,
    samplememdelay,
    sampleidle,
    sampleother,
    bar,
    incomplete
};
inline constexpr size_t FIELD_COUNT = static_cast<size_t>(FieldId::incomplete) + 1;

// One value of a node. Numbers are kept as the records hold them, so that
// a view written to a recording gives the same line; a text (State::text)
// is kept by its node (Node::text), which has one at the most.
struct Value {
    enum class State : uint8_t { absent, unreadable, number, text };
    uint64_t number = 0;
    State state = State::absent;

    static Value of_counter(uint64_t value); // all ones: unreadable
    static Value of_count(int32_t value);    // negative: unreadable
    static Value of_stamp(long stamp) { return {static_cast<uint64_t>(stamp), State::number}; }

    [[nodiscard]] bool readable() const { return state == State::number || state == State::text; }
    // As the records mark it: all ones, or -1, where unreadable or absent.
    [[nodiscard]] uint64_t counter() const { return state == State::number ? number : UNREADABLE; }
    [[nodiscard]] int32_t count() const {
        return state == State::number ? static_cast<int32_t>(number) : -1;
    }
    [[nodiscard]] long stamp() const { return static_cast<long>(number); }
};

// How a datum is reached: a value of its node, read from the records;
// computed from other values of the node; a share over an interval (the
// share rule); what the node itself is (name, kind, path); or how another
// datum shows (STAMP of EPOCH, MEMORY, FLAGS, VCPUS of CPUS).
enum class Origin : uint8_t { value, derived, share, node, shown };

enum class Unit : uint8_t { none, microseconds, kib, seconds, percent };

// What a value is in the records and in a recording's line: a counter
// (all ones, or null, where unreadable), a count (-1, or null), a time in
// seconds, a text (the node's), or a flag (0 or 1, false or true).
enum class Form : uint8_t { counter, count, stamp, text, flag };

// How a value is read from the library's record at its place, and its form.
struct Reader {
    // A text's reader gives it in text.
    Value (*from)(const void *record, std::string &text) = nullptr;
    Form form = Form::counter;
};

// Where a datum's value comes from at one place: how it is read from the
// library's record at the place (for Origin::value), its key in a
// recording line, and its metric family there with its label value (none:
// not exported there).
struct Reading {
    Place place = Place::top;
    Reader read;
    const char *record_key = nullptr;
    const MetricFamily *family = nullptr;
    const char *label_value = nullptr;
};

// Where a datum is a column without --output: in the tables (table_bit)
// of rows at the places (place_bit); a datum has up to two such marks.
struct DefaultMark {
    unsigned places = 0;
    unsigned tables = 0;
};
using DefaultMarks = std::array<DefaultMark, 2>;
constexpr DefaultMarks shown_by_default(unsigned places, unsigned tables, unsigned more_places = 0,
                                        unsigned more_tables = 0) {
    return {DefaultMark{places, tables}, DefaultMark{more_places, more_tables}};
}

struct Field {
    FieldId id;
    const char *heading; // column heading, --output name; lower case: JSON and -P key
    Origin origin;
    Unit unit;
    bool number;              // right-aligned, a JSON number
    unsigned places;          // where nodes have it (place_bit)
    DefaultMarks defaults;    // where it is a column without --output
    const char *help;         // one line for --help
    Reading readings[4] = {}; // up to the first that reads nothing
    // Origin::derived: the value from the node's other values; Origin::shown:
    // the datum shown.
    Value (*derive)(const Node &node) = nullptr;
    FieldId shows = FieldId::name;

    [[nodiscard]] bool time() const { return unit == Unit::microseconds; }
    [[nodiscard]] const Reading *reading(Place place) const;
};

// Every datum, in the order of --help and --output-all.
const std::vector<Field> &all_fields();
const Field &field(FieldId id);
// The JSON and -P key of a datum: its heading in lower case.
std::string field_key(const Field &field);

// The columns (the data with a heading) that nodes at the places have, in
// the catalogue's order: every column of a table of their rows.
std::vector<FieldId> columns_at(unsigned places);
// The columns that a table of the kind shows of rows at the places without
// --output: those marked so, in the catalogue's order, but for a table for
// people (tree, list, wide), where a column that shows another datum
// stands where that datum does (VCPUS where CPUS would).
std::vector<FieldId> default_columns(unsigned places, TableKind table);

// The metric families of the data, in the order an exposition writes them
// for a tree of the layout of place (Place::top or Place::guest_top), or
// for a series of snapshots of either (backfill_families()): those of the
// data that the tools have always exported in their order, then any other
// in the catalogue's order, then the hypervisor's type and the stamp.
const std::vector<const MetricFamily *> &metric_families(Place top);
const std::vector<const MetricFamily *> &backfill_families();

// Where a node of the place keeps the value of the datum among its values
// (those read there or derived there, in the catalogue's order), -1 where
// it keeps none; and how many it keeps.
int value_slot(Place place, FieldId id);
size_t value_count(Place place);

// The values of a recording's entry at a place, in the order of its keys.
const std::vector<FieldId> &recorded_fields(Place place);

} // namespace varnok::tool

#endif
