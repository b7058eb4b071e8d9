/*
 * Hashes an executable through a locked handle in kDigestChunk-sized reads. It returns the file
 * still open inside a shared HeldExecutable together with its lowercase hex digest. Any error from
 * opening, hashing, reading or finishing is returned as is.
 */
#include "core/file_digest.h"

#include <array>

#include "os/sha256.h"

namespace helper::core {

// Each byte gives two digits, high nibble first: 0xAB becomes "ab".
std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xF];
  }
  return hex;
}

os::Result<HeldExecutablePtr> file_digest(os::LockedFiles& files, const std::string& path) {
  auto file = files.open_locked(path);
  if (!file) return unexpected(file.error());
  auto hasher = os::Sha256::create();
  if (!hasher) return unexpected(hasher.error());
  std::array<char, kDigestChunk> buffer;
  for (;;) {
    auto got = (*file)->read(buffer.data(), buffer.size());
    if (!got) return unexpected(got.error());
    // A zero-byte read marks the end of the file; an empty file ends the loop on its first read.
    if (*got == 0) break;
    if (auto fed = (*hasher)->update(std::string_view(buffer.data(), *got)); !fed) return unexpected(fed.error());
  }
  auto digest = (*hasher)->finish();
  if (!digest) return unexpected(digest.error());
  // The locked file moves into the result, so the lock lasts as long as any copy of the shared
  // pointer.
  return HeldExecutablePtr(
      std::make_shared<const HeldExecutable>(path, to_hex(digest->data(), digest->size()), std::move(*file)));
}

}  // namespace helper::core
