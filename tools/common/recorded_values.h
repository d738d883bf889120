// SPDX-License-Identifier: MIT
// The values of a recording's lines (recording_lines.h), read and checked
// as the format keeps them: a line's members, and a node's values under
// the catalogue's recording keys.
#ifndef VARNOK_TOOL_RECORDED_VALUES_H
#define VARNOK_TOOL_RECORDED_VALUES_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "view.h"

namespace varnok::tool {

using Json = nlohmann::ordered_json;

// A line that is no line of the format; what is wrong with it.
class Malformed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace recorded {

// Each of these throws Malformed, saying which key, where the line holds
// no such member or not one of its kind.

const Json &member(const Json &object, const char *key);
// A counter: all ones for null, never all ones as a number.
uint64_t counter_of(const Json &object, const char *key);
// A count (of the value of key): -1 for null, else up to INT32_MAX.
int32_t count_of(const Json &value, const char *key);
// A time in seconds, from 0 to RECORDING_TIME_MAX.
long stamp_of(const Json &object, const char *key);
// A text, its bytes unescaped (escape_invalid_utf8 in text.h).
std::string text_of(const Json &object, const char *key);
// A name or a type, as long as a record of the libraries holds.
std::string record_text(const Json &object, const char *key);
// A list, or nothing for null.
const Json *array_or_null(const Json &object, const char *key);

// The values that a recording keeps of the node, by their keys, in their
// order (recorded_fields), each in the form of its datum; a text goes to
// the node's text.
void read_recorded(Node &node, const Json &object);

} // namespace recorded

} // namespace varnok::tool

#endif
