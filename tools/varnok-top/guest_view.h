// SPDX-License-Identifier: MIT
// The details view of a z/VM guest: every value that its record holds, with
// its busy share and the shares of the hypervisor's samples by state over
// the interval, as lines of labels and values.
#ifndef VARNOK_TOP_GUEST_VIEW_H
#define VARNOK_TOP_GUEST_VIEW_H

#include <cstddef>
#include <string>
#include <vector>

#include "keys.h"
#include "model.h"

namespace varnok::top {

// The line above the details: the guest's name, vCPUs and busy share.
std::string guest_view_title(const SystemRow &guest);

// The details of a guest's row (one with guest shares): CPU and memory side
// by side where the width holds both, else one below the other, then the
// samples by state. A value that could not be read shows as "-".
std::vector<std::string> guest_view(const SystemRow &guest, size_t width);

// What the keys say of the details view, and in a tree of guests.
const DetailsWords &guest_view_words();

} // namespace varnok::top

#endif
