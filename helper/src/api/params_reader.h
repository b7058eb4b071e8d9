#pragma once
// Strict reading of the request bodies: one JSON object (or the array form
// with the values in member order) and nothing but white space after it.
// Unknown members are ignored; a repeated member, a missing one, a wrong type
// or an integer that is negative, fractional or out of range is an error whose
// text names the field and its position.

#include <string>
#include <string_view>

#include "api/params.h"
#include "common/expected.h"

namespace helper::api {

template <class T>
using ReadResult = Expected<T, std::string>;

ReadResult<StartParams> read_start_params(std::string_view body);
ReadResult<OwnerStartParams> read_owner_start_params(std::string_view body);
ReadResult<OwnerStopParams> read_owner_stop_params(std::string_view body);
ReadResult<core::CoreIdentity> read_core_identity(std::string_view body);

}  // namespace helper::api
