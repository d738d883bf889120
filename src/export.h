// SPDX-License-Identifier: MIT
// The mark of what leaves a shared object: the operations its version script
// names. Everything else is hidden.
#ifndef VARNOK_EXPORT_H
#define VARNOK_EXPORT_H

#define VARNOK_EXPORT __attribute__((visibility("default")))

#endif
