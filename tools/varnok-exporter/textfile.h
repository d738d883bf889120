// SPDX-License-Identifier: MIT
// The textfile mode: the metrics written to a file in a directory that
// node_exporter's textfile collector reads.
#ifndef VARNOK_EXPORTER_TEXTFILE_H
#define VARNOK_EXPORTER_TEXTFILE_H

#include <string>

#include "sampler.h"

namespace varnok::exporter {

// The file's name in the directory.
inline constexpr const char TEXTFILE_NAME[] = "varnok.prom";

// Replaces DIR/varnok.prom with text atomically: a temporary file in DIR
// (a name the collector ignores), written, synced, renamed over the old
// one, and the directory synced. Throws std::system_error.
void write_textfile(const std::string &directory, const std::string &text);

class Textfile {
  public:
    Textfile(Sampler &sampler, std::string directory)
        : sampler_(sampler), directory_(std::move(directory)) {}

    // Takes a snapshot and writes its metrics. After a failed snapshot the
    // file keeps the series of the last good one, with the success metric
    // 0 and the failure counted. false when the snapshot failed.
    bool update();

  private:
    Sampler &sampler_;
    std::string directory_;
    SharedTree last_good_;
};

} // namespace varnok::exporter

#endif
