/*
 * Reads the three request bodies, and a bare core identity, from JSON through one table-driven
 * routine. Each record type has a table of Field entries that pair a member name with a pointer to
 * member. read_record passes the names to a RecordReader, fills the required string and integer
 * members in table order, and only then reads the optional identities. Those recurse into
 * read_record with the CoreIdentity table and a dotted prefix that qualifies error names.
 * read_body parses the text and starts at the document root; the first error ends the read and is
 * returned as text.
 */
#include "api/params_reader.h"

#include <span>
#include <variant>
#include <vector>

#include "api/record_reader.h"

namespace helper::api {
namespace {

// One member of a request record: its JSON name and where it goes. Optional
// members (an identity that may be null or left out) come last, so that the
// array form may leave them out.
template <class Record>
struct Field {
  // Also serves as the member name handed to RecordReader; its index in the table is the field
  // number used in every reader call.
  std::string_view name;
  std::variant<std::string Record::*, std::uint32_t Record::*, std::uint64_t Record::*,
               std::optional<core::CoreIdentity> Record::*>
      member;
};

// No member here is an optional identity, so all three are required.
const Field<core::CoreIdentity> kCoreIdentityFields[] = {
    {"pid", &core::CoreIdentity::pid},
    {"startTime", &core::CoreIdentity::start_time},
    {"canonicalPath", &core::CoreIdentity::canonical_path},
};

const Field<StartParams> kStartFields[] = {
    {"path", &StartParams::path},
    {"arg", &StartParams::arg},
};

// Table indices are the field numbers: ownerPid is field 3, and staleCore, the only optional
// member, is field 7.
const Field<OwnerStartParams> kOwnerStartFields[] = {
    {"path", &OwnerStartParams::path},
    {"arg", &OwnerStartParams::arg},
    {"sessionId", &OwnerStartParams::session_id},
    {"ownerPid", &OwnerStartParams::owner_pid},
    {"ownerStartTime", &OwnerStartParams::owner_start_time},
    {"ownerGeneration", &OwnerStartParams::owner_generation},
    {"expectedHelperBootEpoch", &OwnerStartParams::expected_helper_boot_epoch},
    {"staleCore", &OwnerStartParams::stale_core},
};

// core is field 5 and the only optional member, so five members are required.
const Field<OwnerStopParams> kOwnerStopFields[] = {
    {"sessionId", &OwnerStopParams::session_id},
    {"ownerPid", &OwnerStopParams::owner_pid},
    {"ownerStartTime", &OwnerStopParams::owner_start_time},
    {"ownerGeneration", &OwnerStopParams::owner_generation},
    {"expectedHelperBootEpoch", &OwnerStopParams::expected_helper_boot_epoch},
    {"core", &OwnerStopParams::core},
};

template <class Record>
ReadResult<Record> read_record(const JsonDocument& document, const JsonValue& value, std::string_view record_name,
                               std::span<const Field<Record>> fields, std::string prefix = {});

// null or a missing member means no identity.
void read_optional_identity(RecordReader& reader, std::size_t field, std::optional<core::CoreIdentity>& out,
                            std::string& error) {
  // On a reader error the message is copied out and out is left unchanged.
  const JsonValue* value = reader.optional(field);
  if (!reader.ok()) {
    error = reader.error();
    return;
  }
  // A null pointer means no identity, and out keeps its prior value.
  if (value == nullptr) return;
  // Errors inside the identity are named with this member's qualified name followed by a dot.
  ReadResult<core::CoreIdentity> identity =
      read_record(reader.document(), *value, "CoreIdentity",
                  std::span<const Field<core::CoreIdentity>>(kCoreIdentityFields), reader.qualified(field) + ".");
  if (!identity) {
    error = identity.error();
    return;
  }
  out = std::move(*identity);
}

template <class Record>
ReadResult<Record> read_record(const JsonDocument& document, const JsonValue& value, std::string_view record_name,
                               std::span<const Field<Record>> fields, std::string prefix) {
  // required counts every member that is not an optional identity: 7 for OwnerStartParams, 5 for
  // OwnerStopParams, 2 for StartParams, 3 for CoreIdentity.
  std::vector<std::string_view> names;
  std::size_t required = 0;
  for (const Field<Record>& field : fields) {
    names.push_back(field.name);
    if (!std::holds_alternative<std::optional<core::CoreIdentity> Record::*>(field.member)) ++required;
  }
  RecordReader reader(document, value, record_name, std::move(names), required, std::move(prefix));
  Record record;
  // Required members first, so that their errors come before an optional one's.
  for (std::size_t i = 0; i < fields.size() && reader.ok(); ++i) {
    if (auto member = std::get_if<std::string Record::*>(&fields[i].member)) reader.text(i, record.*(*member));
    if (auto member = std::get_if<std::uint32_t Record::*>(&fields[i].member)) reader.number(i, record.*(*member));
    if (auto member = std::get_if<std::uint64_t Record::*>(&fields[i].member)) reader.number(i, record.*(*member));
  }
  if (!reader.ok()) return unexpected(reader.error());
  // A second pass over the same table, reached only when every required member was read.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (auto member = std::get_if<std::optional<core::CoreIdentity> Record::*>(&fields[i].member)) {
      std::string error;
      read_optional_identity(reader, i, record.*(*member), error);
      // read_optional_identity signals failure only through a non-empty error text.
      if (!error.empty()) return unexpected(std::move(error));
    }
  }
  return record;
}

template <class Record, std::size_t N>
ReadResult<Record> read_body(std::string_view body, std::string_view record_name, const Field<Record> (&fields)[N]) {
  Expected<JsonDocument, std::string> document = JsonDocument::parse(body);
  // A parse failure returns the parser's text before any member is read.
  if (!document) return unexpected(std::move(document.error()));
  return read_record(*document, document->root(), record_name, std::span<const Field<Record>>(fields));
}

}  // namespace

// Each public reader pairs its table with a record name, which RecordReader receives for its error
// text.
ReadResult<StartParams> read_start_params(std::string_view body) {
  return read_body(body, "StartParams", kStartFields);
}

ReadResult<OwnerStartParams> read_owner_start_params(std::string_view body) {
  return read_body(body, "OwnerStartParams", kOwnerStartFields);
}

ReadResult<OwnerStopParams> read_owner_stop_params(std::string_view body) {
  return read_body(body, "OwnerStopParams", kOwnerStopFields);
}

ReadResult<core::CoreIdentity> read_core_identity(std::string_view body) {
  return read_body(body, "CoreIdentity", kCoreIdentityFields);
}

}  // namespace helper::api
