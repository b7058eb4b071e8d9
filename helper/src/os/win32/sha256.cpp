/*
 * Computes SHA-256 digests with Windows CNG. One algorithm provider is opened on first use and
 * shared, and each create() makes a hash object from it. update() feeds that object and finish()
 * completes it. NTSTATUS failures become Win32 error codes.
 */
#include "os/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include "os/win32/unique_handle.h"

namespace helper::os {
namespace {

// NTSTATUS to the Win32 code that error texts are made from.
Error status_error(NTSTATUS status) {
  using Convert = ULONG(WINAPI*)(NTSTATUS);
  // Looked up once; if ntdll lacks the export, every failure becomes ERROR_GEN_FAILURE.
  static const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  return make_error(convert != nullptr ? convert(status) : ERROR_GEN_FAILURE);
}

// Lets UniqueHandle destroy a CNG hash handle, with null as empty.
struct HashHandleTraits {
  static BCRYPT_HASH_HANDLE invalid() noexcept { return nullptr; }
  static bool is_valid(BCRYPT_HASH_HANDLE h) noexcept { return h != nullptr; }
  static void close(BCRYPT_HASH_HANDLE h) noexcept { ::BCryptDestroyHash(h); }
};
using unique_hash_handle = win32::UniqueHandle<HashHandleTraits, BCRYPT_HASH_HANDLE>;

// Keeps the status of the open, so a failed open is reported again on every create().
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

// Opened once and shared: an algorithm handle may serve many hashes at once.
const Provider& sha256_provider() {
  // The static is initialised once, even under concurrent first calls, and the provider is never
  // closed.
  static const Provider provider = [] {
    Provider opened;
    opened.status = ::BCryptOpenAlgorithmProvider(&opened.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return opened;
  }();
  return provider;
}

class BcryptSha256 final : public Sha256 {
 public:
  explicit BcryptSha256(unique_hash_handle hash) : hash_(std::move(hash)) {}

  Result<void> update(std::string_view bytes) override {
    while (!bytes.empty()) {
      // BCryptHashData takes a ULONG length, so larger input goes in 0x40000000-byte pieces; three
      // such pieces take three calls.
      ULONG chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
      NTSTATUS status =
          ::BCryptHashData(hash_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
      // A negative NTSTATUS is an error; success and warning codes are not negative.
      if (status < 0) return unexpected(status_error(status));
      bytes.remove_prefix(chunk);
    }
    return {};
  }

  Result<Digest> finish() override {
    Digest digest{};
    // The output size must equal the hash length or the call fails; afterwards the hash object
    // cannot be used again.
    NTSTATUS status = ::BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (status < 0) return unexpected(status_error(status));
    return digest;
  }

 private:
  unique_hash_handle hash_;
};

}  // namespace

Result<std::unique_ptr<Sha256>> Sha256::create() {
  const Provider& provider = sha256_provider();
  // A failed provider open is reported on every call.
  if (provider.status < 0) return unexpected(status_error(provider.status));
  unique_hash_handle hash;
  NTSTATUS status = ::BCryptCreateHash(provider.handle, hash.put(), nullptr, 0, nullptr, 0, 0);
  if (status < 0) return unexpected(status_error(status));
  return std::unique_ptr<Sha256>(new BcryptSha256(std::move(hash)));
}

}  // namespace helper::os
