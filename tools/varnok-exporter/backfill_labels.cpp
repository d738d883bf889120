// SPDX-License-Identifier: MIT
#include "backfill_labels.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "command_line.h"
#include "exposition.h"

namespace varnok::exporter {

namespace {

// The labels of the metrics themselves (docs/METRICS.md).
constexpr std::array<std::string_view, 8> OWN_LABELS{"system",  "cpu",   "type", "cause",
                                                     "version", "bound", "kind", "state"};

// Plain ASCII ranges are compared, so the answer does not depend on the locale.
bool is_label_name(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The test for an empty name comes first because name[0] is read next.
    return !name.empty() && (letter(name[0]) || name[0] == '_') &&
           std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || digit(c) || c == '_'; });
}

} // namespace

void add_target_label(TargetLabels &labels, const std::string &option) {
    // The split is at the first equals sign, so a value may hold more of them: "a=b=c" gives the
    // name a and the value "b=c". Without one, equals is npos and name becomes the whole option,
    // which the next test rejects.
    const size_t equals = option.find('=');
    const std::string name = option.substr(0, equals);
    if (equals == std::string::npos || !is_label_name(name)) {
        throw tool::UsageError("--label wants NAME=VALUE, NAME of letters, digits and _ "
                               "(not first a digit): " +
                               option);
    }
    if (name.rfind("__", 0) == 0) {
        throw tool::UsageError("--label: names that begin with __ are Prometheus' own: " + option);
    }
    if (std::find(OWN_LABELS.begin(), OWN_LABELS.end(), name) != OWN_LABELS.end()) {
        throw tool::UsageError("--label: the metrics have a label " + name +
                               " of their own: " + option);
    }
    // Names are compared exactly, case included. Refusing a repeat here matters because
    // render_target_labels would otherwise let the later value silently replace the earlier one.
    if (std::any_of(labels.begin(), labels.end(),
                    [&](const auto &label) { return label.first == name; })) {
        throw tool::UsageError("--label: " + name + " given twice");
    }
    labels.emplace_back(name, option.substr(equals + 1));
}

std::string render_target_labels(const TargetLabels &given, const std::string &host) {
    // The map starts with the defaults and is then overwritten by what was given, so each name
    // occurs once and the output is sorted by name.
    std::map<std::string, std::string> labels{{"instance", host}, {"job", DEFAULT_JOB}};
    for (const auto &[name, value] : given) {
        labels[name] = value;
    }
    std::string text;
    for (const auto &[name, value] : labels) {
        // An empty value is dropped only after the merge, so "job=" removes the default job label
        // instead of bringing it back.
        if (value.empty()) {
            continue;
        }
        // The comma depends on the text so far, not on the position, since labels before this one
        // may have been skipped.
        if (!text.empty()) {
            text += ',';
        }
        append_label(text, name.c_str(), value);
    }
    return text;
}

} // namespace varnok::exporter
