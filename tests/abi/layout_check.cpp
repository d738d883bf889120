// SPDX-License-Identifier: MIT
// The same layout assertions, compiled as C++.
#include <cstdio>
#include <type_traits>

#include "layout_checks.h"

static_assert(std::is_standard_layout_v<system_record>);
static_assert(std::is_trivially_copyable_v<cpu_record>);

int main() {
    release_hypervisor_info(nullptr);
    std::printf("layout as expected (C++)\n");
    return get_hypervisor_rootpath() == nullptr ? 1 : 0;
}
