#pragma once
// Operating-system failures as values: the Windows error code and its text.

#include <cstdint>
#include <string>

#include "common/expected.h"

namespace helper::os {

// Win32 error codes the logic tests for by number.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

struct Error {
  std::uint32_t code = 0;
  // "<system message> (os error <code>)", as answers and log lines carry it.
  std::string text;
};

// The system's message for `code` followed by " (os error <code>)".
std::string describe_error(std::uint32_t code);

inline Error make_error(std::uint32_t code) { return Error{code, describe_error(code)}; }

template <class T>
using Result = Expected<T, Error>;

}  // namespace helper::os
