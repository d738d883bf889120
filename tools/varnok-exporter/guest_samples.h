// SPDX-License-Identifier: MIT
// The samples of a z/VM tree: its guests' families, its type and stamp.
#ifndef VARNOK_EXPORTER_GUEST_SAMPLES_H
#define VARNOK_EXPORTER_GUEST_SAMPLES_H

#include "exposition.h"
#include "zvm_snapshot.h"

namespace varnok::exporter {

// The guests' families of a z/VM snapshot, then its type and stamp.
void guest_samples(const FamilyWriter &to, const zvm_record &root);

} // namespace varnok::exporter

#endif
