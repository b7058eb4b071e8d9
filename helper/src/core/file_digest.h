#pragma once
// The digest gate: the SHA-256 of the core executable, taken through a handle
// that keeps the file from changing until the process has been started from it.

#include <memory>
#include <string>
#include <string_view>

#include "core/core_context.h"
#include "os/error.h"
#include "os/locked_files.h"

namespace helper::core {

// Read size of file_digest.
inline constexpr std::size_t kDigestChunk = 4096;

// An executable as hashed, still open: nobody can write, replace, rename or
// delete it while this lives, so the file whose digest was checked is the file
// that runs. Immutable; shared by every caller of one hash job.
class HeldExecutable {
 public:
  HeldExecutable(std::string path, std::string digest, std::unique_ptr<os::LockedFile> file)
      : path_(std::move(path)), digest_(std::move(digest)), file_(std::move(file)), final_path_(file_->final_path()) {}

  // The path as requested.
  const std::string& path() const { return path_; }
  // 64 lowercase hex characters.
  const std::string& digest() const { return digest_; }
  // The held file's final path as the file system reports it for the open
  // handle (normally "\\?\C:\..."), read once when it was hashed; the error
  // when it could not be read. Never the requested path: that may lead
  // through links to another file by now.
  const os::Result<std::string>& final_path() const { return final_path_; }

 private:
  std::string path_;
  std::string digest_;
  std::unique_ptr<os::LockedFile> file_;
  os::Result<std::string> final_path_;
};

using HeldExecutablePtr = std::shared_ptr<const HeldExecutable>;

// Opens `path` so that others may read it but not change it, and hashes it in
// 4096-byte reads. Blocking, no time limit. Fails with the open or read error,
// including a sharing violation while someone else may write or delete it.
os::Result<HeldExecutablePtr> file_digest(os::LockedFiles& files, const std::string& path);

// Exact text comparison: an upper-case digest never matches.
inline bool is_accepted_digest(const CoreContext& context, std::string_view digest) {
  return digest == context.accepted_digest;
}

// 64 lowercase hex characters.
std::string to_hex(const unsigned char* bytes, std::size_t size);

}  // namespace helper::core
