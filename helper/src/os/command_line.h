#pragma once
// Building a Windows command line that the C runtime splits back into exactly
// the given arguments.

#include <string>
#include <string_view>

namespace helper::os {

// argv[0] ends at the first blank, or at the closing quote when it starts with
// one; backslashes mean nothing there. File names cannot hold quotes.
inline std::string quote_program(std::string_view program) {
  if (!program.empty() && program.find_first_of(" \t") == std::string_view::npos) return std::string(program);
  return "\"" + std::string(program) + "\"";
}

// Quotes only where needed; inside quotes, backslashes are doubled before a
// quote (which is then escaped) and at the end.
inline std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

inline std::string command_line(std::string_view program, std::string_view argument) {
  return quote_program(program) + " " + quote_argument(argument);
}

}  // namespace helper::os
