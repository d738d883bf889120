// SPDX-License-Identifier: MIT
#include "backfill_writer.h"

#include <map>
#include <string>
#include <vector>

#include "exposition.h"
#include "families.h"
#include "view_samples.h"

namespace varnok::exporter {

// The families of a backfill, in their order, one writer each.
struct BackfillWriter::Families {
    // The catalogue's families of a series of snapshots, then whether each
    // was taken.
    static std::vector<const Family *> catalogue_order() {
        std::vector<const Family *> families = tool::backfill_families();
        families.push_back(&SUCCESS);
        return families;
    }
    // Declared before entries and filled before the constructor's body runs, which loops over it.
    // lines() uses the same positions as its index.
    const std::vector<const Family *> order = catalogue_order();
    // The lines of a family, and its writer.
    struct Entry {
        std::string text;
        std::string current;
        // The writer keeps references to the two strings above it, so an Entry must never be
        // copied or moved. The map builds each one in place and its nodes stay where they are.
        MetricsWriter writer{Format::openmetrics, text, current};
    };
    std::map<const Family *, Entry> entries;

    explicit Families(const std::string &target_labels) {
        for (const Family *family : order) {
            // The first use of the key creates the entry. The family's opening lines go into its
            // text at once, so they precede every sample and are there even if no sample follows.
            entries[family].writer.family(*family);
            entries[family].writer.label_samples(target_labels);
        }
    }
    // Families are found by address, not by name: a copy of a Family is not found, and at() then
    // throws std::out_of_range.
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

// Defined here because unique_ptr needs the complete Families to delete it, and the header only
// declares that type.
BackfillWriter::~BackfillWriter() = default;

void BackfillWriter::add(const tool::View &view) {
    // Each writer applies its stored time when a line ends, so the stamp must be set on all of
    // them before the first sample is written.
    families_->stamp_samples(view.stamp);
    view_samples(families_->to(), view);
    families_->writer(SUCCESS).sample("", "1");
}

void BackfillWriter::add_failure(long time) {
    families_->stamp_samples(time);
    families_->writer(SUCCESS).sample("", "0");
}

// The caller may clear the text between snapshots: the sample name is kept in the entry's current,
// so later samples still get it. The position itself is not checked.
std::string &BackfillWriter::lines(size_t family) {
    return families_->entries.at(families_->order[family]).text;
}

} // namespace varnok::exporter
