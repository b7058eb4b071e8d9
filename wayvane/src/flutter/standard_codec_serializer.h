#pragma once
// Flutter's standard message codec: one type byte per value, sizes in 1, 3 or 5
// bytes, numbers in little-endian order, typed lists and doubles aligned to their
// element size from the start of the buffer.

#include <optional>

#include "flutter/byte_streams.h"
#include "flutter/encodable_value.h"

namespace flutter {

class StandardCodecSerializer {
 public:
  static const StandardCodecSerializer& GetInstance();

  // Empty when the bytes do not hold one well-formed value.
  std::optional<EncodableValue> ReadValue(ByteStreamReader& stream) const;
  // Throws std::length_error for a string or collection the size field cannot express.
  void WriteValue(const EncodableValue& value, ByteStreamWriter& stream) const;
};

}  // namespace flutter
