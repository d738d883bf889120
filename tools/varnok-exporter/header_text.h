// SPDX-License-Identifier: MIT
// Pieces of HTTP header values: tokens compared without regard to case,
// values with the spaces and tabs around them taken off.
#ifndef VARNOK_EXPORTER_HEADER_TEXT_H
#define VARNOK_EXPORTER_HEADER_TEXT_H

#include <cstddef>
#include <string_view>

namespace varnok::exporter {

inline std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII letters alone: header tokens are ASCII, whatever the locale.
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace varnok::exporter

#endif
