#pragma once

#include <optional>
#include <string>

namespace helper::os {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as UTF-8, or nothing when it is not set.
  virtual std::optional<std::string> get(const std::string& name) = 0;
};

}  // namespace helper::os
