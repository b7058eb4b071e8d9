#pragma once
// SHA-256 from the platform's own library (BCrypt on Windows, OpenSSL natively).

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "os/error.h"

namespace helper::os {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  virtual ~Sha256() = default;
  virtual Result<void> update(std::string_view bytes) = 0;
  // The digest of everything fed so far; the hasher is spent afterwards.
  virtual Result<Digest> finish() = 0;

  static Result<std::unique_ptr<Sha256>> create();
};

}  // namespace helper::os
