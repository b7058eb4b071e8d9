#pragma once
// Reading and writing the codec's byte buffers. The reader never reads past the
// end: every read reports whether the bytes were there.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flutter {

class ByteStreamReader {
 public:
  ByteStreamReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - position_; }

  bool ReadByte(std::uint8_t& byte);
  bool ReadBytes(std::uint8_t* out, std::size_t count);
  // Skips the padding up to the next multiple of `alignment`, counted from the start of the buffer.
  bool ReadAlignment(std::size_t alignment);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

class ByteStreamWriter {
 public:
  explicit ByteStreamWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void WriteByte(std::uint8_t byte) { out_.push_back(byte); }
  void WriteBytes(const std::uint8_t* bytes, std::size_t count);
  void WriteAlignment(std::size_t alignment);

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace flutter
