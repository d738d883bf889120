// SPDX-License-Identifier: MIT
// The CPU type that --type names, taken from the types the tree has.
#ifndef VARNOK_TOP_CPU_TYPES_H
#define VARNOK_TOP_CPU_TYPES_H

#include <string>

#include "model.h"

namespace varnok::top {

// The type of present that wanted names: the same name, else the one name
// that equals it in any case (so "ifl" names IFL). Throws UsageError with
// the types present when there is none such, or more than one.
std::string present_type(const TypeCounts &present, const std::string &wanted);

} // namespace varnok::top

#endif
