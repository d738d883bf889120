// SPDX-License-Identifier: MIT
#include "view_samples.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "text.h"

namespace varnok::exporter {

namespace {

using tool::FieldId;
using tool::Node;
using tool::Place;

// A datum of a family at a place, with its label value (none for the only
// datum of a family without a label of its own).
struct Member {
    FieldId id;
    tool::Unit unit;
    const char *label_value;
};
using Members = std::map<std::pair<const Family *, Place>, std::vector<Member>>;

// The members of each family at each place, in the order of the family's
// label values.
Members all_members() {
    Members members;
    for (const tool::Field &field : tool::all_fields()) {
        for (const tool::Reading &reading : field.readings) {
            if (reading.family != nullptr) {
                members[{reading.family, reading.place}].push_back(
                    {field.id, field.unit, reading.label_value});
            }
        }
    }
    for (auto &[key, list] : members) {
        const Family &family = *key.first;
        auto rank = [&family](const Member &member) {
            size_t at = 0;
            while (at < std::size(family.label_values) && family.label_values[at] != nullptr &&
                   member.label_value != nullptr &&
                   std::string_view(family.label_values[at]) != member.label_value) {
                ++at;
            }
            return at;
        };
        std::stable_sort(list.begin(), list.end(),
                         [&rank](const Member &a, const Member &b) { return rank(a) < rank(b); });
    }
    return members;
}

const std::vector<Member> *members_of(const Family &family, Place place) {
    static const Members members = all_members();
    const auto found = members.find({&family, place});
    return found == members.end() ? nullptr : &found->second;
}

// The value as the family shows it; false where it cannot be read (memory
// past 2^54 KiB would not fit in bytes, and counts as unreadable).
bool append_value(std::string &out, const Member &member, const tool::Value &value) {
    if (value.state != tool::Value::State::number) {
        return false;
    }
    switch (member.unit) {
    case tool::Unit::microseconds:
        append_seconds(out, value.number);
        return true;
    case tool::Unit::kib: {
        const std::optional<uint64_t> bytes = tool::memory_bytes(value.number);
        if (!bytes) {
            return false;
        }
        append_number(out, *bytes);
        return true;
    }
    case tool::Unit::seconds:
        append_number(out, value.stamp());
        return true;
    default:
        break;
    }
    append_number(out, value.number);
    return true;
}

// The labels of a node's samples in the family, up to its own label.
std::string node_labels(const Family &family, const Node &node) {
    std::string labels;
    if (family.labels == tool::MetricLabels::none) {
        return labels;
    }
    append_label(labels, "system", node.path);
    if (family.labels == tool::MetricLabels::system_cpu) {
        labels += ',';
        append_label(labels, "cpu", node.name);
        labels += ',';
        append_label(labels, "type", node.text);
    }
    return labels;
}

void node_samples(MetricsWriter &writer, const Family &family, const Node &node) {
    const std::vector<Member> *members = members_of(family, node.place);
    if (members == nullptr) {
        return;
    }
    const std::string labels = node_labels(family, node);
    std::string text;
    for (const Member &member : *members) {
        text.clear();
        if (!append_value(text, member, node[member.id])) {
            continue;
        }
        if (member.label_value == nullptr) {
            writer.sample(labels, text);
            continue;
        }
        std::string own = labels;
        if (!own.empty()) {
            own += ',';
        }
        append_label(own, family.label_name, member.label_value);
        writer.sample(own, text);
    }
}

} // namespace

void family_samples(MetricsWriter &writer, const Family &family, const tool::View &view,
                    size_t first, size_t last) {
    if (&family == &tool::HYPERVISOR_FAMILY) {
        if (first == 0) {
            writer.sample(label("type", view.top().name), "1");
        }
        return;
    }
    for (size_t i = first; i < last; ++i) {
        node_samples(writer, family, view.nodes[i]);
    }
}

void view_samples(const FamilyWriter &to, const tool::View &view) {
    for (const Family *family : tool::metric_families(view.top().place)) {
        family_samples(to(*family), *family, view, 0, view.nodes.size());
    }
}

} // namespace varnok::exporter
