// SPDX-License-Identifier: MIT
#include "view.h"

#include <algorithm>
#include <array>

#include "hypervisor_snapshot.h"
#include "levels.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

namespace {

// Adds the node of its kind at its place below the node at parent (-1: the
// top), its values absent; returns its index.
int add_node(View &view, NodeKind kind, Place place, std::string name, std::string path,
             std::string directory, int parent) {
    Node node;
    node.kind = kind;
    node.place = place;
    node.name = std::move(name);
    node.path = std::move(path);
    node.directory = std::move(directory);
    node.parent = parent;
    node.depth = parent < 0 ? 0 : view.node(parent).depth + 1;
    // One slot for each value the place keeps. The writing operator[] goes through at(), so it
    // throws for a value without a slot here instead of growing the list.
    node.values.resize(value_count(place));
    // The index the node will have once it is appended; the level above notes it before the node
    // is there.
    const auto index = static_cast<int>(view.nodes.size());
    if (parent >= 0) {
        Node &above = view.nodes[static_cast<size_t>(parent)];
        (kind == NodeKind::cpu ? above.cpus : above.systems).push_back(index);
    }
    // This may move all nodes to new storage, so the reference above ends before it, and callers
    // reach nodes by index afterwards.
    view.nodes.push_back(std::move(node));
    return index;
}

// The data derived at each place, in the catalogue's order.
const std::vector<FieldId> &derived_fields(Place place) {
    // Built on the first call and kept for the whole run. A field valid at several places is
    // listed under each of them.
    static const auto table = [] {
        std::array<std::vector<FieldId>, PLACE_COUNT> derived;
        for (const Field &field : all_fields()) {
            for (size_t p = 0; p < PLACE_COUNT; ++p) {
                if (field.derive != nullptr &&
                    (field.places & place_bit(static_cast<Place>(p))) != 0) {
                    derived[p].push_back(field.id);
                }
            }
        }
        return derived;
    }();
    return table[static_cast<size_t>(place)];
}

// The values that the node's place reads from its record, then those
// computed from them.
void read_values(Node &node, const void *record) {
    for (const Field &field : all_fields()) {
        const Reading *reading = field.reading(node.place);
        // A field without a reader at this place stays absent unless derive_values fills it.
        if (reading != nullptr && reading->read.from != nullptr) {
            node[field.id] = reading->read.from(record, node.text);
        }
    }
    derive_values(node);
}

// Fills the node at index, which the caller has already added, then goes depth first: its CPUs,
// then each system with everything below it. This gives the node order that View promises.
void add_level(View &view, const system_record &record, int index) {
    read_values(view.nodes[static_cast<size_t>(index)], &record);
    for (int32_t i = 0; i < record.cpu_count; ++i) {
        const cpu_record &cpu = record.cpus[i];
        const int added = add_cpu(view, index, cpu.name);
        read_values(view.nodes[static_cast<size_t>(added)], &cpu);
    }
    for (int32_t i = 0; i < record.system_count; ++i) {
        const system_record &system = record.systems[i];
        add_level(view, system, add_system(view, index, system.name));
    }
}

// The nodes of a level and of all below it.
size_t node_count(const system_record &record) {
    // A negative count adds nothing, just as the loops in add_level run zero times for it. A root
    // with 2 CPUs and 2 systems of 1 CPU each gives 1 + 2 + 2 + 2 = 7.
    size_t count = 1 + static_cast<size_t>(std::max(record.cpu_count, 0));
    for (int32_t i = 0; i < record.system_count; ++i) {
        count += node_count(record.systems[i]);
    }
    return count;
}

} // namespace

int add_top(View &view, Place place, std::string name) {
    return add_node(view, NodeKind::hypervisor, place, std::move(name), "", "", -1);
}

int add_cpu(View &view, int level, std::string name) {
    // "cpus/3" below the level's directory: "cpus/3", "systems/LP01/cpus/3".
    const Node &above = view.node(level);
    // The directory is finished before name is moved into the node, and above.path is copied into
    // add_node's parameter before the nodes can move.
    std::string directory = above.directory;
    directory += directory.empty() ? "cpus/" : "/cpus/";
    directory += name;
    return add_node(view, NodeKind::cpu, Place::cpu, std::move(name), above.path,
                    std::move(directory), level);
}

int add_system(View &view, int level, std::string name) {
    // The path extends that of the level above, so systems can nest to any depth; the directory
    // follows from the whole path.
    std::string path = system_path(view.node(level).path, name.c_str());
    std::string directory = level_directory(path);
    return add_node(view, NodeKind::system, Place::system, std::move(name), std::move(path),
                    std::move(directory), level);
}

// Guests lie directly below the top, so the name alone is the path: "G1" gives the directory
// "systems/G1".
int add_guest(View &view, int top, std::string name) {
    std::string directory = "systems/" + name;
    std::string path = name;
    return add_node(view, NodeKind::guest, Place::guest, std::move(name), std::move(path),
                    std::move(directory), top);
}

void derive_values(Node &node) {
    // Goes in the catalogue's order, so a derivation sees the values derived before it, but not
    // yet those of later fields.
    for (const FieldId id : derived_fields(node.place)) {
        node[id] = field(id).derive(node);
    }
}

View view_of(const system_record &root) {
    View view;
    // Room for the whole tree at once, so that adding nodes does not move those already there.
    view.nodes.reserve(node_count(root));
    view.stamp = root.stamp;
    add_level(view, root, add_top(view, Place::top, root.name));
    return view;
}

View view_of(const zvm_record &root) {
    View view;
    view.nodes.reserve(1 + static_cast<size_t>(std::max(root.guest_count, 0)));
    view.stamp = root.stamp;
    const int top = add_top(view, Place::guest_top, root.type);
    read_values(view.nodes.front(), &root);
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        // The guest is added before the subscript looks into the nodes, so the reference is to the
        // new node even if the storage moved.
        read_values(view.nodes[static_cast<size_t>(add_guest(view, top, guest.name))], &guest);
    }
    return view;
}

} // namespace varnok::tool
