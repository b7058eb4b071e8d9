#include "flutter/byte_streams.h"

#include <cstring>

namespace flutter {

bool ByteStreamReader::ReadByte(std::uint8_t& byte) {
  if (remaining() < 1) return false;
  byte = data_[position_++];
  return true;
}

bool ByteStreamReader::ReadBytes(std::uint8_t* out, std::size_t count) {
  if (remaining() < count) return false;
  if (count > 0) std::memcpy(out, data_ + position_, count);
  position_ += count;
  return true;
}

bool ByteStreamReader::ReadAlignment(std::size_t alignment) {
  const std::size_t padding = (alignment - position_ % alignment) % alignment;
  if (remaining() < padding) return false;
  position_ += padding;
  return true;
}

void ByteStreamWriter::WriteBytes(const std::uint8_t* bytes, std::size_t count) {
  out_.insert(out_.end(), bytes, bytes + count);
}

void ByteStreamWriter::WriteAlignment(std::size_t alignment) {
  while (out_.size() % alignment != 0) out_.push_back(0);
}

}  // namespace flutter
