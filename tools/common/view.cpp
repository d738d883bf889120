// SPDX-License-Identifier: MIT
#include "view.h"

#include <algorithm>

#include "hypervisor_snapshot.h"
#include "levels.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

namespace {

// The values that the node's place reads from its record, then those
// computed from them.
void read_values(Node &node, const void *record) {
    node.values.resize(value_count(node.place));
    for (const Field &field : all_fields()) {
        const Reading *reading = field.reading(node.place);
        if (reading != nullptr && reading->read != nullptr) {
            node[field.id] = reading->read(record, node.text);
        }
    }
    for (const Field &field : all_fields()) {
        if (field.derive != nullptr && node.has(field.id)) {
            node[field.id] = field.derive(node);
        }
    }
}

// Adds the node of the record, of its kind at its place, below the node at
// parent (-1: the top); returns its index.
int add_node(View &view, const void *record, NodeKind kind, Place place, std::string name,
             std::string path, std::string directory, int parent) {
    Node node;
    node.kind = kind;
    node.place = place;
    node.name = std::move(name);
    node.path = std::move(path);
    node.directory = std::move(directory);
    node.parent = parent;
    node.depth = parent < 0 ? 0 : view.node(parent).depth + 1;
    read_values(node, record);
    const auto index = static_cast<int>(view.nodes.size());
    if (parent >= 0) {
        Node &above = view.nodes[static_cast<size_t>(parent)];
        (kind == NodeKind::cpu ? above.cpus : above.systems).push_back(index);
    }
    view.nodes.push_back(std::move(node));
    return index;
}

void add_level(View &view, const system_record &record, const std::string &path, int parent) {
    const int index = add_node(view, &record, parent < 0 ? NodeKind::hypervisor : NodeKind::system,
                               parent < 0 ? Place::top : Place::system, record.name, path,
                               level_directory(path), parent);
    for (int32_t i = 0; i < record.cpu_count; ++i) {
        const cpu_record &cpu = record.cpus[i];
        add_node(view, &cpu, NodeKind::cpu, Place::cpu, cpu.name, path,
                 cpu_directory(path, cpu.name), index);
    }
    for (int32_t i = 0; i < record.system_count; ++i) {
        const system_record &system = record.systems[i];
        add_level(view, system, system_path(path, system.name), index);
    }
}

// The nodes of a level and of all below it.
size_t node_count(const system_record &record) {
    size_t count = 1 + static_cast<size_t>(std::max(record.cpu_count, 0));
    for (int32_t i = 0; i < record.system_count; ++i) {
        count += node_count(record.systems[i]);
    }
    return count;
}

} // namespace

View view_of(const system_record &root) {
    View view;
    view.nodes.reserve(node_count(root));
    view.stamp = root.stamp;
    add_level(view, root, std::string(), -1);
    return view;
}

View view_of(const zvm_record &root) {
    View view;
    view.nodes.reserve(1 + static_cast<size_t>(std::max(root.guest_count, 0)));
    view.stamp = root.stamp;
    const int top =
        add_node(view, &root, NodeKind::hypervisor, Place::guest_top, root.type, "", "", -1);
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        add_node(view, &guest, NodeKind::guest, Place::guest, guest.name, guest.name,
                 std::string("systems/") + guest.name, top);
    }
    return view;
}

} // namespace varnok::tool
