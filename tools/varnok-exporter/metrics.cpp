// SPDX-License-Identifier: MIT
#include "metrics.h"

#include <cstdio>
#include <utility>

#include "families.h"
#include "fields.h"
#include "text.h"
#include "view_samples.h"

#ifndef VARNOK_VERSION
// The build may define the version; without it the label of varnok_exporter_build_info reads
// unknown.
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

MetricsRenderer::MetricsRenderer(SharedTree tree, const Status &status, Format format)
    : tree_(std::move(tree)), status_(status), format_(format),
      stage_(tree_ ? Stage::tree : Stage::status) {}

bool MetricsRenderer::next(std::string &out) {
    // No sample carries a time: each is of the scrape, so that a series
    // the next scrape lacks is stale at once.
    MetricsWriter writer(format_, out, current_);
    switch (stage_) {
    case Stage::tree:
        next_nodes(writer);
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

// The current family's samples of the next node and its CPUs, the family's
// lines first.
void MetricsRenderer::next_nodes(MetricsWriter &writer) {
    const tool::View &view = *tree_.view;
    const std::vector<const Family *> &families = tool::metric_families(view.top().place);
    const Family &family = *families[family_];
    if (node_ == 0) {
        writer.family(family);
    }
    size_t end = node_ + 1;
    while (end < view.nodes.size() && view.nodes[end].kind == tool::NodeKind::cpu) {
        ++end;
    }
    family_samples(writer, family, view, node_, end);
    node_ = end;
    if (node_ < view.nodes.size()) {
        return;
    }
    node_ = 0;
    if (++family_ == families.size()) {
        stage_ = Stage::status;
    }
}

void MetricsRenderer::write_status(MetricsWriter &writer) const {
    // Without a tree, the stamp of the last one taken: how old the data is
    // while snapshots fail.
    if (!tree_ && status_.last_stamp != 0) {
        writer.family(tool::STAMP_FAMILY);
        writer.count("", status_.last_stamp);
    }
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

std::string render_metrics(const SharedTree &tree, const Status &status, Format format) {
    MetricsRenderer renderer(tree, status, format);
    std::string out;
    while (renderer.next(out)) {
    }
    return out;
}

} // namespace varnok::exporter
