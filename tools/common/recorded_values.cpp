// SPDX-License-Identifier: MIT
#include "recorded_values.h"

#include <climits>
#include <optional>

#include "recording_lines.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::tool::recorded {

namespace {

// The longest name or type a record holds, without its terminating zero.
inline constexpr size_t TEXT_LIMIT = sizeof(cpu_record::name) - 1;

} // namespace

// find() gives end() on a value that is no object, so such a value ends in the same Malformed as a
// missing key. The reference points into object and lives no longer than it.
const Json &member(const Json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw Malformed(std::string("no \"") + key + "\"");
    }
    return *found;
}

uint64_t counter_of(const Json &object, const char *key) {
    const Json &value = member(object, key);
    if (value.is_null()) {
        return UNREADABLE;
    }
    // A number equal to the unreadable mark is refused, as it could not be told from null
    // afterwards. A negative number or a fraction, even 1.0, fails the unsigned test.
    if (!value.is_number_unsigned() || unreadable(value.get<uint64_t>())) {
        throw Malformed(std::string("\"") + key + "\" is no counter");
    }
    return value.get<uint64_t>();
}

int32_t count_of(const Json &value, const char *key) {
    if (value.is_null()) {
        return -1;
    }
    // The bound keeps the cast below exact: 2147483647 passes and 2147483648 is refused, so -1
    // comes from null alone.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > INT32_MAX) {
        throw Malformed(std::string("\"") + key + "\" is no count");
    }
    return static_cast<int32_t>(value.get<uint64_t>());
}

long stamp_of(const Json &object, const char *key) {
    const Json &value = member(object, key);
    // Null is refused here, unlike in counter_of and count_of. The comparison is made unsigned,
    // before the value is narrowed to long.
    if (!value.is_number_unsigned() ||
        value.get<uint64_t>() > static_cast<uint64_t>(RECORDING_TIME_MAX)) {
        throw Malformed(std::string("\"") + key + "\" is no time in seconds from 0 to " +
                        std::to_string(RECORDING_TIME_MAX));
    }
    return value.get<long>();
}

std::string text_of(const Json &object, const char *key) {
    const Json &value = member(object, key);
    std::optional<std::string> text;
    if (value.is_string()) {
        text = unescape_invalid_utf8(value.get_ref<const std::string &>());
    }
    // Still empty for two reasons, a value that is no string or one that could not be unescaped;
    // both get the same message.
    if (!text) {
        throw Malformed(std::string("\"") + key + "\" is no text");
    }
    return *text;
}

std::string record_text(const Json &object, const char *key) {
    std::string text = text_of(object, key);
    if (text.size() > TEXT_LIMIT || text.find('\0') != std::string::npos) {
        throw Malformed(std::string("\"") + key + "\" is longer than a record holds");
    }
    return text;
}

const Json *array_or_null(const Json &object, const char *key) {
    const Json &value = member(object, key);
    if (value.is_null()) {
        return nullptr;
    }
    // The size limit lets count_of_list store the length as an int32_t.
    if (!value.is_array() || value.size() > INT32_MAX) {
        throw Malformed(std::string("\"") + key + "\" is no list");
    }
    return &value;
}

namespace {

// The value under the reading's key in the form of its datum; a text goes
// to text.
Value recorded_value(const Json &object, const Reading &reading, std::string &text) {
    const char *key = reading.record_key;
    switch (reading.read.form) {
    case Form::count:
        return Value::of_count(count_of(member(object, key), key));
    case Form::stamp:
        return Value::of_stamp(stamp_of(object, key));
    case Form::text:
        text = record_text(object, key);
        // The value only marks that there is a text; its bytes are in the node's one text member,
        // which a second text datum would overwrite.
        return {0, Value::State::text};
    case Form::flag:
        if (!member(object, key).is_boolean()) {
            throw Malformed(std::string("\"") + key + "\" is neither true nor false");
        }
        return Value::of_count(member(object, key).get<bool>() ? 1 : 0);
    case Form::counter:
        break;
    }
    return Value::of_counter(counter_of(object, key));
}

} // namespace

// The values that a recording keeps of the node, by their keys, in their
// order.
void read_recorded(Node &node, const Json &object) {
    for (const FieldId id : recorded_fields(node.place)) {
        // The reading is dereferenced unchecked, so recorded_fields must list only fields that the
        // place has a reading for. A Malformed leaves the node partly filled.
        node[id] = recorded_value(object, *field(id).reading(node.place), node.text);
    }
}

} // namespace varnok::tool::recorded
