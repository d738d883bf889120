// SPDX-License-Identifier: MIT
#include "backfill_writer.h"

#include <iterator>
#include <map>

#include "exposition.h"
#include "families.h"
#include "guest_samples.h"
#include "level_samples.h"

namespace varnok::exporter {

// The families of a backfill, in their order, one writer each.
struct BackfillWriter::Families {
    static constexpr const Family *ORDER[] = {&CPU_TIME,
                                              &MANAGEMENT_TIME,
                                              &ONLINE_TIME,
                                              &LEVEL_CPUS,
                                              &LEVEL_SYSTEMS,
                                              &GUEST_CPU_TIME,
                                              &GUEST_ONLINE_TIME,
                                              &GUEST_VCPUS,
                                              &GUEST_CAPPED,
                                              &GUEST_DEDICATED,
                                              &GUEST_WEIGHT,
                                              &GUEST_MEMORY,
                                              &GUEST_SAMPLES,
                                              &GUEST_SAMPLES_TAKEN,
                                              &HYPERVISOR_CPUS,
                                              &HYPERVISOR,
                                              &STAMP,
                                              &SUCCESS};
    static_assert(std::size(ORDER) == FAMILY_COUNT);
    // The lines of a family, and its writer.
    struct Entry {
        std::string text;
        std::string current;
        MetricsWriter writer{Format::openmetrics, text, current};
    };
    std::map<const Family *, Entry> entries;

    explicit Families(const std::string &target_labels) {
        for (const Family *family : ORDER) {
            entries[family].writer.family(*family);
            entries[family].writer.label_samples(target_labels);
        }
    }
    MetricsWriter &writer(const Family &family) { return entries.at(&family).writer; }
    void stamp_samples(long time) {
        for (auto &entry : entries) {
            entry.second.writer.stamp_samples(time);
        }
    }
    [[nodiscard]] FamilyWriter to() {
        return [this](const Family &family) -> MetricsWriter & { return writer(family); };
    }
};

BackfillWriter::BackfillWriter(const std::string &target_labels)
    : families_(std::make_unique<Families>(target_labels)) {}

BackfillWriter::~BackfillWriter() = default;

void BackfillWriter::add(const system_record &tree) {
    families_->stamp_samples(tree.stamp);
    tree_samples(families_->to(), tree);
    families_->writer(SUCCESS).sample("", "1");
}

void BackfillWriter::add_guests(const zvm_record &guests) {
    families_->stamp_samples(guests.stamp);
    guest_samples(families_->to(), guests);
    families_->writer(SUCCESS).sample("", "1");
}

void BackfillWriter::add_failure(long time) {
    families_->stamp_samples(time);
    families_->writer(SUCCESS).sample("", "0");
}

std::string &BackfillWriter::lines(size_t family) {
    return families_->entries.at(Families::ORDER[family]).text;
}

} // namespace varnok::exporter
