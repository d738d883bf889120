// SPDX-License-Identifier: MIT
#include "file_modes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnok::tool {

namespace {

// Lowers two capabilities of the calling thread on construction and raises them again on
// destruction. The constructor saves the effective set and notes in lowered_ whether the change
// took hold, and the destructor acts only if it did. Both must run on the same thread, as pid 0 in
// the header means the caller.
inline constexpr uint32_t OVERRIDES = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};

    bool get() { return syscall(SYS_capget, &header, data) == 0; }
    bool set() { return syscall(SYS_capset, &header, data) == 0; }
};

} // namespace

FileModesObeyed::FileModesObeyed() {
    Capabilities capabilities;
    if (!capabilities.get() || (capabilities.data[0].effective & OVERRIDES) == 0) {
        return;
    }
    effective_ = capabilities.data[0].effective;
    // The permitted set stays as it is, which is what lets the destructor raise these bits again.
    capabilities.data[0].effective &= ~OVERRIDES;
    lowered_ = capabilities.set();
}

FileModesObeyed::~FileModesObeyed() {
    Capabilities capabilities;
    if (!lowered_ || !capabilities.get()) {
        return;
    }
    capabilities.data[0].effective = effective_;
    (void)capabilities.set();
}

} // namespace varnok::tool
