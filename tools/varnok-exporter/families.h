// SPDX-License-Identifier: MIT
// The exporter's own metric families: those of its snapshot attempts and
// its build. Those of the data are the catalogue's (fields.h).
#ifndef VARNOK_EXPORTER_FAMILIES_H
#define VARNOK_EXPORTER_FAMILIES_H

#include "exposition.h"

namespace varnok::exporter {

inline const Family SUCCESS{"varnok_snapshot_success", Kind::gauge, "",
                            "Whether the last snapshot could be taken (1) or not (0)."};
inline const Family DURATION{"varnok_snapshot_duration_seconds", Kind::gauge, "seconds",
                             "How long the last snapshot took, in seconds."};
inline const Family ATTEMPTS{"varnok_snapshot_attempts", Kind::counter, "",
                             "Calls of the library for snapshots since the exporter started, "
                             "retries included."};
inline const Family FAILURES{"varnok_snapshot_failures", Kind::counter, "",
                             "Snapshots that failed since the exporter started, by cause."};
inline const Family BUILD{"varnok_exporter_build", Kind::info, "", "The version of the exporter."};

} // namespace varnok::exporter

#endif
