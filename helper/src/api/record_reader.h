#pragma once
// Reads the fields of one record from a JSON object or from the array form,
// keeping the first problem as an error text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_document.h"

namespace helper::api {

class RecordReader {
 public:
  // `fields` in array order. An array must hold `min_array_values` to
  // fields.size() values: trailing optional fields may be left out.
  // `field_prefix` qualifies the names of a nested record ("staleCore.").
  RecordReader(const JsonDocument& document, const JsonValue& value, std::string_view record_name,
               std::vector<std::string_view> fields, std::size_t min_array_values, std::string field_prefix = {});

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void text(std::size_t field, std::string& out);
  void number(std::size_t field, std::uint32_t& out);
  void number(std::size_t field, std::uint64_t& out);
  // The field's value, or nothing when it is missing or null.
  const JsonValue* optional(std::size_t field);

  // "staleCore.pid" style name of a field, for nested readers.
  std::string qualified(std::size_t field) const;
  const JsonDocument& document() const { return document_; }

 private:
  void collect_members(const JsonValue& object);
  void collect_elements(const JsonValue& array, std::size_t min_array_values);
  const JsonValue* required(std::size_t field);
  std::uint64_t unsigned_in_range(std::size_t field, std::uint64_t max);
  void fail(std::string text, std::size_t end);

  const JsonDocument& document_;
  const JsonValue& value_;
  std::vector<std::string_view> fields_;
  std::string prefix_;
  std::vector<const JsonValue*> found_;
  std::string error_;
};

}  // namespace helper::api
