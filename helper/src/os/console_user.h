#pragma once
// Who is logged on at the physical console.

#include <optional>
#include <string>

namespace helper::os {

class ConsoleUser {
 public:
  virtual ~ConsoleUser() = default;
  // The console session's user as a string SID ("S-1-5-21-..."), or nothing
  // when nobody is logged on there or the token or SID cannot be read.
  virtual std::optional<std::string> console_user_sid() = 0;
};

ConsoleUser& real_console_user();

}  // namespace helper::os
