// SPDX-License-Identifier: MIT
// The tools' messages on standard error, as a terminal of 80 columns shows
// them: "PROGRAM: message", wrapped at spaces, the lines after the first
// indented by two.
#ifndef VARNOK_TOOL_MESSAGES_H
#define VARNOK_TOOL_MESSAGES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace varnok::tool {

inline constexpr size_t MESSAGE_WIDTH = 80;

// "PROGRAM: message" in lines of at most width bytes, each but the last
// ended by a newline (a word longer than a line stands alone on its own).
std::string wrapped_message(std::string_view program, std::string_view message,
                            size_t width = MESSAGE_WIDTH);

// The message, wrapped, on standard error.
void say(std::string_view program, std::string_view message);

} // namespace varnok::tool

#endif
