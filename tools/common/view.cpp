// SPDX-License-Identifier: MIT
#include "view.h"

#include "hypervisor_snapshot.h"
#include "levels.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

namespace {

// The values that the node's place reads from its record, then those
// computed from them.
void read_values(Node &node, const void *record) {
    for (const Field &field : all_fields()) {
        const Reading *reading = field.reading(node.place);
        if (reading != nullptr && reading->read != nullptr) {
            node[field.id] = reading->read(record);
        }
    }
    for (const Field &field : all_fields()) {
        if (field.derive != nullptr && node.has(field.id)) {
            node[field.id] = field.derive(node);
        }
    }
}

int add_node(View &view, Node node, const void *record) {
    read_values(node, record);
    const auto index = static_cast<int>(view.nodes.size());
    if (node.parent >= 0) {
        Node &parent = view.nodes[static_cast<size_t>(node.parent)];
        (node.kind == NodeKind::cpu ? parent.cpus : parent.systems).push_back(index);
    }
    view.nodes.push_back(std::move(node));
    return index;
}

void add_level(View &view, const system_record &record, std::string path, int parent) {
    Node level;
    level.depth = parent < 0 ? 0 : view.node(parent).depth + 1;
    level.kind = parent < 0 ? NodeKind::hypervisor : NodeKind::system;
    level.place = parent < 0 ? Place::top : Place::system;
    level.name = record.name;
    level.directory = level_directory(path);
    level.path = std::move(path);
    level.parent = parent;
    const int index = add_node(view, std::move(level), &record);
    for (int32_t i = 0; i < record.cpu_count; ++i) {
        const cpu_record &cpu = record.cpus[i];
        Node node;
        node.kind = NodeKind::cpu;
        node.place = Place::cpu;
        node.name = cpu.name;
        node.path = view.node(index).path;
        node.directory = cpu_directory(node.path, cpu.name);
        node.depth = view.node(index).depth + 1;
        node.parent = index;
        add_node(view, std::move(node), &cpu);
    }
    for (int32_t i = 0; i < record.system_count; ++i) {
        const system_record &system = record.systems[i];
        add_level(view, system, system_path(view.node(index).path, system.name), index);
    }
}

} // namespace

View view_of(const system_record &root) {
    View view;
    view.stamp = root.stamp;
    add_level(view, root, std::string(), -1);
    return view;
}

View view_of(const zvm_record &root) {
    View view;
    view.stamp = root.stamp;
    Node top;
    top.place = Place::guest_top;
    top.name = root.type;
    add_node(view, std::move(top), &root);
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        Node node;
        node.kind = NodeKind::guest;
        node.place = Place::guest;
        node.name = guest.name;
        node.path = guest.name;
        node.directory = std::string("systems/") + guest.name;
        node.depth = 1;
        node.parent = 0;
        add_node(view, std::move(node), &guest);
    }
    return view;
}

} // namespace varnok::tool
