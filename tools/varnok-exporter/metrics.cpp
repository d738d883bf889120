// SPDX-License-Identifier: MIT
#include "metrics.h"

#include <cstdio>
#include <utility>

#include "families.h"
#include "guest_samples.h"
#include "level_samples.h"
#include "text.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

namespace varnok::exporter {

namespace {

std::string decimal(double value) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

} // namespace

MetricsRenderer::MetricsRenderer(SharedTree tree, const Status &status, Format format,
                                 std::optional<int64_t> read_ms)
    : tree_(std::move(tree)), status_(status), format_(format), read_ms_(read_ms) {
    if (tree_.levels) {
        levels_ = tool::walk_levels(*tree_.levels);
    }
}

bool MetricsRenderer::next(std::string &out) {
    MetricsWriter writer(format_, out, current_);
    // The tree's samples carry the time they were read, the attempt's none.
    writer.stamp_samples_ms(stage_ == Stage::status ? std::nullopt : read_ms_);
    switch (stage_) {
    case Stage::guests:
        if (const zvm_record *root = tree_.guests.get()) {
            guest_samples(starting_families(writer), *root);
        }
        stage_ = tree_.levels ? Stage::levels : Stage::status;
        return true;
    case Stage::levels:
        next_level(writer);
        return true;
    case Stage::status:
        write_status(writer);
        stage_ = Stage::done;
        return true;
    case Stage::done:
        break;
    }
    return false;
}

// One level's samples of the current family of the levels, the family's
// lines first; after the last family the hypervisor's type and stamp.
void MetricsRenderer::next_level(MetricsWriter &writer) {
    const LevelFamily &family = LEVEL_FAMILIES[family_];
    if (level_ == 0) {
        writer.family(family.family);
    }
    if (level_ < levels_.size()) {
        family.samples(writer, levels_[level_]);
        ++level_;
    }
    if (level_ < levels_.size()) {
        return;
    }
    level_ = 0;
    if (++family_ < LEVEL_FAMILIES.size()) {
        return;
    }
    tree_type(starting_families(writer), *tree_.levels);
    stage_ = Stage::status;
}

void MetricsRenderer::write_status(MetricsWriter &writer) const {
    writer.family(SUCCESS);
    writer.sample("", status_.success ? "1" : "0");
    writer.family(DURATION);
    writer.sample("", decimal(status_.duration));
    writer.family(ATTEMPTS);
    writer.count("", status_.attempts);
    writer.family(FAILURES);
    for (size_t i = 0; i < CAUSE_COUNT; ++i) {
        writer.count(label("cause", tool::cause_name(static_cast<tool::Cause>(i))),
                     status_.failures[i]);
    }
    writer.family(BUILD);
    writer.sample(label("version", VARNOK_VERSION), "1");
    writer.finish();
}

std::string render_metrics(const SharedTree &tree, const Status &status, Format format,
                           std::optional<int64_t> read_ms) {
    MetricsRenderer renderer(tree, status, format, read_ms);
    std::string out;
    while (renderer.next(out)) {
    }
    return out;
}

} // namespace varnok::exporter
