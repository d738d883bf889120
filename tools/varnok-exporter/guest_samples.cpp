// SPDX-License-Identifier: MIT
#include "guest_samples.h"

#include <string>
#include <vector>

#include "families.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::exporter {

namespace {

// One value of a guest's family: the value of the family's second label
// (none for a family with the system label alone) and the record's field.
struct GuestField {
    const char *label_value;
    // A pointer to a member, so that one loop can read whichever fields a family's table lists.
    uint64_t zvm_guest_record::*field;
};
using ValueText = std::string (*)(uint64_t);

std::string count_value(uint64_t value) {
    return std::to_string(value);
}

std::string bytes_value(uint64_t kib) {
    // The result is dereferenced unchecked: guest_values has to skip values that do not fit before
    // it calls this.
    return std::to_string(*tool::memory_bytes(kib));
}

void guest_values(MetricsWriter &writer, const zvm_record &root, const char *label_name,
                  const std::vector<GuestField> &fields, ValueText text) {
    // Samples are grouped by guest and, within a guest, follow the order of the table. With no
    // guests the loop writes nothing, though the caller has already asked for the family's writer.
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        for (const GuestField &field : fields) {
            // A value that cannot be used leaves its sample out instead of writing a zero, which
            // would look like a real measurement. The conversion function also tells which
            // families hold memory, so only those get the overflow test.
            const uint64_t value = guest.*field.field;
            // Memory past 2^54 KiB would not fit in bytes: as unreadable.
            if (tool::unreadable(value) || (text == bytes_value && !tool::memory_bytes(value))) {
                continue;
            }
            std::string labels = label("system", guest.name);
            // Without a second label the table's label_value is not read, which is why such
            // families give a placeholder.
            if (label_name != nullptr) {
                labels += "," + label(label_name, field.label_value);
            }
            writer.sample(labels, text(value));
        }
    }
}

void guest_counts(MetricsWriter &writer, const zvm_record &root, int32_t zvm_guest_record::*field) {
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const int32_t value = root.guests[i].*field;
        // Negative means no value here and is left out, while 0 is a real answer and is written,
        // as for a guest that is not capped.
        if (value >= 0) {
            writer.sample(label("system", root.guests[i].name), std::to_string(value));
        }
    }
}

} // namespace

void guest_samples(const FamilyWriter &to, const zvm_record &root) {
    using G = zvm_guest_record;
    // Each family is finished before the next is asked for, because a scrape has one writer with
    // one current name: samples written after the next call would carry that family's name.
    guest_values(to(GUEST_CPU_TIME), root, nullptr, {{"", &G::cputime_us}}, seconds_text);
    guest_values(to(GUEST_ONLINE_TIME), root, nullptr, {{"", &G::onlinetime_us}}, seconds_text);
    guest_counts(to(GUEST_VCPUS), root, &G::cpu_count);
    guest_counts(to(GUEST_CAPPED), root, &G::capped);
    guest_counts(to(GUEST_DEDICATED), root, &G::dedicated);
    // Up to three samples per guest, one per bound. If only the maximum is unreadable, min and
    // current are still written.
    guest_values(to(GUEST_WEIGHT), root, "bound",
                 {{"min", &G::weight_min}, {"max", &G::weight_max}, {"current", &G::weight_cur}},
                 count_value);
    guest_values(to(GUEST_MEMORY), root, "kind",
                 {{"min", &G::mem_min_kib},
                  {"max", &G::mem_max_kib},
                  {"used", &G::mem_used_kib},
                  {"share", &G::mem_share_kib}},
                 bytes_value);
    guest_values(to(GUEST_SAMPLES), root, "state",
                 {{"cpu_using", &G::samples_cpu_using},
                  {"cpu_delay", &G::samples_cpu_delay},
                  {"mem_delay", &G::samples_mem_delay},
                  {"idle", &G::samples_idle},
                  {"other", &G::samples_other}},
                 count_value);
    guest_values(to(GUEST_SAMPLES_TAKEN), root, nullptr, {{"", &G::samples_total}}, count_value);
    // The test is outside the call, so a negative count leaves out the whole family in a scrape,
    // metadata included.
    if (root.cpu_count >= 0) {
        to(HYPERVISOR_CPUS).sample("", std::to_string(root.cpu_count));
    }
    // Written without a condition, so a tree with no guests reports 0 instead of lacking the
    // sample.
    to(LEVEL_SYSTEMS).sample(label("system", ""), std::to_string(root.guest_count));
    // The information is in the label and the value is a constant 1; label() escapes the type like
    // any other text.
    to(HYPERVISOR).sample(label("type", root.type), "1");
    to(STAMP).sample("", std::to_string(root.stamp));
}

} // namespace varnok::exporter
