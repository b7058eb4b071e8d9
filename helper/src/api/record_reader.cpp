/*
 * Maps the fields of one record to their JSON values when it is built, as object members by name
 * or array elements by position. The typed getters then check each value and store it. After the
 * first error, every later read does nothing, so a caller can read all fields and then check ok()
 * once.
 */
#include "api/record_reader.h"

#include <limits>

namespace helper::api {
namespace {

std::string literal(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::NegativeInteger: {
      // Only numbers written with a minus sign arrive here, "-0" included.
      const auto magnitude = static_cast<std::uint64_t>(-(value.negative_integer + 1)) + 1;
      // A stored zero can only come from "-0", and it is echoed back as "-0".
      return "-" + std::to_string(value.negative_integer == 0 ? 0 : magnitude);
    }
    case JsonValue::Kind::Floating:
      return value.text;
    case JsonValue::Kind::UnsignedInteger:
      return std::to_string(value.unsigned_integer);
    default:
      return std::string(kind_name(value.kind));
  }
}

}  // namespace

RecordReader::RecordReader(const JsonDocument& document, const JsonValue& value, std::string_view record_name,
                           std::vector<std::string_view> fields, std::size_t min_array_values, std::string field_prefix)
    : document_(document),
      value_(value),
      fields_(std::move(fields)),
      prefix_(std::move(field_prefix)),
      found_(fields_.size()) {
  // found_ starts with one null entry per field. Whatever the collectors do not set stays null and
  // reads as absent.
  if (value.kind == JsonValue::Kind::Object) {
    collect_members(value);
  } else if (value.kind == JsonValue::Kind::Array) {
    collect_elements(value, min_array_values);
  } else {
    // The prefix "staleCore." becomes "field `staleCore`: " once its trailing dot is dropped.
    std::string where = prefix_.empty() ? std::string() : "field `" + prefix_.substr(0, prefix_.size() - 1) + "`: ";
    fail(where + "invalid type: " + std::string(kind_name(value.kind)) + ", expected " + std::string(record_name) +
             " as an object or an array",
         value.end);
  }
}

void RecordReader::collect_members(const JsonValue& object) {
  for (const JsonMember& member : object.members) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      // Keys that match no field are skipped, so unknown members are ignored.
      if (member.key != fields_[i]) continue;
      // A second member with the same key is reported at that member's key, and collection stops
      // there.
      if (found_[i] != nullptr) return fail("duplicate field `" + qualified(i) + "`", member.key_end);
      found_[i] = &member.value;
    }
  }
}

void RecordReader::collect_elements(const JsonValue& array, std::size_t min_array_values) {
  const std::size_t count = array.elements.size();
  // With 3 fields and min_array_values 2, a 1-element array fails with "expected an array of 2 to
  // 3 values".
  if (count < min_array_values || count > fields_.size()) {
    std::string expected = std::to_string(fields_.size());
    if (min_array_values < fields_.size()) expected = std::to_string(min_array_values) + " to " + expected;
    std::string where = prefix_.empty() ? std::string() : "field `" + prefix_.substr(0, prefix_.size() - 1) + "`: ";
    return fail(where + "invalid length " + std::to_string(count) + ", expected an array of " + expected + " values",
                array.end);
  }
  // Fields past count keep their null entries. required() reports them as missing, and optional()
  // returns nothing.
  for (std::size_t i = 0; i < count; ++i) found_[i] = &array.elements[i];
}

std::string RecordReader::qualified(std::size_t field) const { return prefix_ + std::string(fields_[field]); }

void RecordReader::fail(std::string text, std::size_t end) {
  // Only the first failure is kept, with the document position of `end` appended to it.
  if (error_.empty()) error_ = std::move(text) + document_.position(end);
}

const JsonValue* RecordReader::required(std::size_t field) {
  if (!ok()) return nullptr;
  if (found_[field] == nullptr) {
    // A missing field is reported at the end of the whole record, since it has no position of its
    // own.
    fail("missing field `" + qualified(field) + "`", value_.end);
    return nullptr;
  }
  return found_[field];
}

const JsonValue* RecordReader::optional(std::size_t field) {
  if (!ok()) return nullptr;
  const JsonValue* value = found_[field];
  // An explicit null counts the same as an absent field, and it is never an error.
  if (value == nullptr || value->kind == JsonValue::Kind::Null) return nullptr;
  return value;
}

void RecordReader::text(std::size_t field, std::string& out) {
  const JsonValue* value = required(field);
  if (value == nullptr) return;
  if (value->kind != JsonValue::Kind::String) {
    return fail("field `" + qualified(field) + "`: invalid type: " + std::string(kind_name(value->kind)) +
                    ", expected a string",
                value->end);
  }
  out = value->text;
}

std::uint64_t RecordReader::unsigned_in_range(std::size_t field, std::uint64_t max) {
  const JsonValue* value = required(field);
  if (value == nullptr) return 0;
  const bool is_number = value->kind == JsonValue::Kind::UnsignedInteger ||
                         value->kind == JsonValue::Kind::NegativeInteger || value->kind == JsonValue::Kind::Floating;
  // Non-numbers get an "invalid type" error. Numbers such as -1 or 1.5 pass this check and fail
  // below with "invalid value".
  if (!is_number) {
    fail("field `" + qualified(field) + "`: invalid type: " + std::string(kind_name(value->kind)) +
             ", expected an integer",
         value->end);
    return 0;
  }
  // With max 4294967295, the input 4294967296 fails here. On any failure the result is 0.
  if (value->kind != JsonValue::Kind::UnsignedInteger || value->unsigned_integer > max) {
    fail("field `" + qualified(field) + "`: invalid value " + literal(*value) + ", expected an integer from 0 to " +
             std::to_string(max),
         value->end);
    return 0;
  }
  return value->unsigned_integer;
}

void RecordReader::number(std::size_t field, std::uint32_t& out) {
  // The range check caps the value at the uint32 maximum, so this cast cannot truncate.
  out = static_cast<std::uint32_t>(unsigned_in_range(field, std::numeric_limits<std::uint32_t>::max()));
}

void RecordReader::number(std::size_t field, std::uint64_t& out) {
  out = unsigned_in_range(field, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace helper::api
