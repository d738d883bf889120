// SPDX-License-Identifier: MIT
// One snapshot as every tool sees it: a tree of nodes (the hypervisor, the
// systems below it or its z/VM guests, and CPUs), built once from either
// library's records, each node with its kind, name, path and the values of
// the catalogue (fields.h) that it has.
#ifndef VARNOK_TOOL_VIEW_H
#define VARNOK_TOOL_VIEW_H

#include <string>
#include <vector>

#include "fields.h"

struct system_record;
struct zvm_record;

namespace varnok::tool {

struct Node {
    NodeKind kind = NodeKind::hypervisor;
    Place place = Place::top;
    std::string name; // bytes as the records hold them
    // The system path (levels.h): "" for the hypervisor, "LP01/G1" for a
    // system or a guest; a CPU's is its level's.
    std::string path;
    // The directory below ROOT: "" for the hypervisor, "systems/LP01",
    // "cpus/3", "systems/LP01/cpus/3".
    std::string directory;
    int depth = 0;   // 0: the hypervisor
    int parent = -1; // the node above; -1 for the hypervisor
    // The nodes below, in the records' order.
    std::vector<int> cpus;
    std::vector<int> systems; // systems or guests
    // The values read or derived at its place (value_slot); the others are
    // absent.
    std::vector<Value> values;
    std::string text; // of the value in State::text, where it has one (a CPU's type)

    [[nodiscard]] const Value &operator[](FieldId id) const {
        static const Value absent;
        const int slot = value_slot(place, id);
        return slot < 0 ? absent : values[static_cast<size_t>(slot)];
    }
    // Of a value that the place keeps.
    Value &operator[](FieldId id) { return values.at(static_cast<size_t>(value_slot(place, id))); }
    [[nodiscard]] bool has(FieldId id) const { return (field(id).places & place_bit(place)) != 0; }
};

struct View {
    // The nodes, the hypervisor first; each level before its CPUs, and those
    // before the systems below it; the guests after the hypervisor.
    std::vector<Node> nodes;
    long stamp = 0; // of the refresh

    [[nodiscard]] const Node &top() const { return nodes.front(); }
    [[nodiscard]] const Node &node(int index) const { return nodes[static_cast<size_t>(index)]; }
    // A tree of z/VM guests (its top's place is Place::guest_top).
    [[nodiscard]] bool guests() const { return top().place == Place::guest_top; }
    // The places its nodes are at, whether or not it has nodes at each
    // (place_bit): those of a tree with its top's place.
    [[nodiscard]] unsigned places() const { return tree_places(top().place); }
};

// The views of the libraries' trees. Throws std::bad_alloc.
View view_of(const system_record &root);
View view_of(const zvm_record &root);

// A view built node by node, as view_of() builds it from the records and a
// recording's reader from a line: each call adds a node, its values absent
// until they are set, and gives its index. The top (the hypervisor) first,
// of Place::top or Place::guest_top; then below a level (the top or a
// system) its CPUs, then its systems, each followed by all below it; or
// below the top its guests. Throws std::bad_alloc.
int add_top(View &view, Place place, std::string name);
int add_cpu(View &view, int level, std::string name);
int add_system(View &view, int level, std::string name);
int add_guest(View &view, int top, std::string name);
// Sets the node's values derived from its others (Field::derive), once
// those are set.
void derive_values(Node &node);

} // namespace varnok::tool

#endif
