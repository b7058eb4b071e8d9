#include "api/params_reader.h"

#include "api/record_reader.h"

namespace helper::api {
namespace {

template <class T, class ReadFields>
ReadResult<T> read_document(std::string_view body, ReadFields read_fields) {
  Expected<JsonDocument, std::string> document = JsonDocument::parse(body);
  if (!document) return unexpected(std::move(document.error()));
  return read_fields(*document, document->root());
}

ReadResult<core::CoreIdentity> read_identity(const JsonDocument& document, const JsonValue& value, std::string prefix) {
  RecordReader reader(document, value, "CoreIdentity", {"pid", "startTime", "canonicalPath"}, 3, std::move(prefix));
  core::CoreIdentity identity;
  reader.number(0, identity.pid);
  reader.number(1, identity.start_time);
  reader.text(2, identity.canonical_path);
  if (!reader.ok()) return unexpected(reader.error());
  return identity;
}

// null or a missing member means no identity.
bool read_optional_identity(RecordReader& reader, std::size_t field, std::optional<core::CoreIdentity>& out,
                            std::string& error) {
  const JsonValue* value = reader.optional(field);
  if (!reader.ok()) {
    error = reader.error();
    return false;
  }
  if (value == nullptr) return true;
  ReadResult<core::CoreIdentity> identity = read_identity(reader.document(), *value, reader.qualified(field) + ".");
  if (!identity) {
    error = identity.error();
    return false;
  }
  out = std::move(*identity);
  return true;
}

}  // namespace

ReadResult<StartParams> read_start_params(std::string_view body) {
  return read_document<StartParams>(body, [](const JsonDocument& document, const JsonValue& root) {
    RecordReader reader(document, root, "StartParams", {"path", "arg"}, 2);
    StartParams params;
    reader.text(0, params.path);
    reader.text(1, params.arg);
    if (!reader.ok()) return ReadResult<StartParams>(unexpected(reader.error()));
    return ReadResult<StartParams>(std::move(params));
  });
}

ReadResult<OwnerStartParams> read_owner_start_params(std::string_view body) {
  return read_document<OwnerStartParams>(body, [](const JsonDocument& document, const JsonValue& root) {
    RecordReader reader(document, root, "OwnerStartParams",
                        {"path", "arg", "sessionId", "ownerPid", "ownerStartTime", "ownerGeneration",
                         "expectedHelperBootEpoch", "staleCore"},
                        7);
    OwnerStartParams params;
    reader.text(0, params.path);
    reader.text(1, params.arg);
    reader.text(2, params.session_id);
    reader.number(3, params.owner_pid);
    reader.number(4, params.owner_start_time);
    reader.number(5, params.owner_generation);
    reader.number(6, params.expected_helper_boot_epoch);
    if (!reader.ok()) return ReadResult<OwnerStartParams>(unexpected(reader.error()));
    std::string error;
    if (!read_optional_identity(reader, 7, params.stale_core, error)) {
      return ReadResult<OwnerStartParams>(unexpected(std::move(error)));
    }
    return ReadResult<OwnerStartParams>(std::move(params));
  });
}

ReadResult<OwnerStopParams> read_owner_stop_params(std::string_view body) {
  return read_document<OwnerStopParams>(body, [](const JsonDocument& document, const JsonValue& root) {
    RecordReader reader(
        document, root, "OwnerStopParams",
        {"sessionId", "ownerPid", "ownerStartTime", "ownerGeneration", "expectedHelperBootEpoch", "core"}, 5);
    OwnerStopParams params;
    reader.text(0, params.session_id);
    reader.number(1, params.owner_pid);
    reader.number(2, params.owner_start_time);
    reader.number(3, params.owner_generation);
    reader.number(4, params.expected_helper_boot_epoch);
    if (!reader.ok()) return ReadResult<OwnerStopParams>(unexpected(reader.error()));
    std::string error;
    if (!read_optional_identity(reader, 5, params.core, error)) {
      return ReadResult<OwnerStopParams>(unexpected(std::move(error)));
    }
    return ReadResult<OwnerStopParams>(std::move(params));
  });
}

ReadResult<core::CoreIdentity> read_core_identity(std::string_view body) {
  return read_document<core::CoreIdentity>(
      body, [](const JsonDocument& document, const JsonValue& root) { return read_identity(document, root, {}); });
}

}  // namespace helper::api
