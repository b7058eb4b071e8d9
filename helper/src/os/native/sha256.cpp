/*
 * Computes SHA-256 through OpenSSL's EVP interface: create prepares a context, update feeds in
 * bytes in any number of pieces, and finish writes out the digest. Every OpenSSL failure becomes
 * Windows code 1.
 */
#include "os/sha256.h"

#include <openssl/evp.h>

namespace helper::os {
namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL reports no Windows code; its failures are "Incorrect function.".
Error openssl_error() { return make_error(1); }

class OpensslSha256 final : public Sha256 {
 public:
  explicit OpensslSha256(EVP_MD_CTX* context) : context_(context) {}

  Result<void> update(std::string_view bytes) override {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) return unexpected(openssl_error());
    return {};
  }

  Result<Digest> finish() override {
    Digest digest{};
    unsigned int length = 0;
    // A length other than the digest array's size also counts as failure, so a short result is
    // never returned as success.
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
      return unexpected(openssl_error());
    }
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

}  // namespace

Result<std::unique_ptr<Sha256>> Sha256::create() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return unexpected(openssl_error());
  // The owner is created before initialisation, so a failed init still frees the context when
  // `hasher` goes out of scope.
  auto hasher = std::make_unique<OpensslSha256>(context);
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) return unexpected(openssl_error());
  return std::unique_ptr<Sha256>(std::move(hasher));
}

}  // namespace helper::os
