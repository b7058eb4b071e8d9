#pragma once
// An in-memory file system that can script the failures the helper must survive.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "os/file_system.h"

namespace helper::testing {

class FakeFileSystem final : public os::FileSystem {
 public:
  // The account the fake process runs as.
  static constexpr std::string_view kOwnSid = "S-1-5-18";

  // --- os::FileSystem
  os::Result<std::optional<os::FolderFacts>> inspect_folder(const std::string& path) override;
  os::Result<std::string> own_account_sid() override { return std::string(kOwnSid); }
  os::Result<void> create_directories(const std::string& path) override;
  os::Result<std::unique_ptr<os::AppendFile>> open_append_shared(const std::string& path) override;
  os::Result<void> remove_file(const std::string& path) override;
  os::Result<void> rename_file(const std::string& from, const std::string& to) override;
  bool file_exists(const std::string& path) override;

  // --- scripting
  void put_file(const std::string& path, std::string content);
  std::optional<std::string> read_file(const std::string& path) const;
  bool directory_exists(const std::string& path) const;
  std::size_t file_count() const;
  // The next calls on `path` fail with `code` (until cleared with 0).
  void fail_open(const std::string& path, std::uint32_t code);
  void fail_remove(const std::string& path, std::uint32_t code);
  void fail_size(std::uint32_t code);
  void fail_create_directories(std::uint32_t code);
  // Makes `path` an existing folder with these facts (created folders are
  // plain and owned by kOwnSid).
  void put_folder(const std::string& path, os::FolderFacts facts);
  // While stalled, writes block; `blocked_writes()` tells how many wait.
  void stall_writes();
  void release_writes();
  int blocked_writes() const;
  int opens() const;

 private:
  friend class FakeAppendFile;
  os::Result<std::uint64_t> size_of(const std::string& path);
  os::Result<void> append(const std::string& path, std::string_view bytes);

  mutable std::mutex mutex_;
  std::condition_variable writes_released_;
  std::map<std::string, std::string> files_;
  std::set<std::string> directories_;
  std::map<std::string, os::FolderFacts> folder_facts_;
  std::map<std::string, std::uint32_t> open_failures_;
  std::map<std::string, std::uint32_t> remove_failures_;
  std::uint32_t size_failure_ = 0;
  std::uint32_t create_directories_failure_ = 0;
  bool writes_stalled_ = false;
  int blocked_writes_ = 0;
  int opens_ = 0;
};

}  // namespace helper::testing
