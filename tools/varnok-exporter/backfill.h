// SPDX-License-Identifier: MIT
// --backfill: a recording's snapshots as timestamped OpenMetrics, for
// `promtool tsdb create-blocks-from openmetrics`.
#ifndef VARNOK_EXPORTER_BACKFILL_H
#define VARNOK_EXPORTER_BACKFILL_H

#include <cstdio>
#include <string>

#include "backfill_labels.h"

namespace varnok::exporter {

// Writes the metrics of every snapshot of the recording at path to out, each
// stamped with its snapshot's time, a failure as varnok_snapshot_success 0
// at its time. An entry no later than the one before it (a part appended
// out of order) is left out, as the blocks take each series in time order;
// that, and what the recording passed over or a cut-off end dropped, is
// said on standard error. The families' lines wait in unnamed files below
// $TMPDIR (else /tmp) until the last entry, so that nothing reaches out
// where they cannot be put aside. Returns the exit status.
// Every sample carries the labels (render_target_labels: instance the
// recording's host and job varnok where not given).
int backfill(const std::string &path, const TargetLabels &labels, FILE *out);

} // namespace varnok::exporter

#endif
