#pragma once
// In-memory files with the share rule that matters to the digest gate: while a
// file is open locked, nobody can write, replace or delete it.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/locked_files.h"

namespace helper::testing {

class FakeLockedFiles final : public os::LockedFiles {
 public:
  // --- os::LockedFiles
  os::Result<std::unique_ptr<os::LockedFile>> open_locked(const std::string& path) override;
  os::Result<std::string> final_path_of(const std::string& path) override;

  // --- scripting
  // Creates or replaces the file, as another user might: fails with a sharing
  // violation while it is open locked.
  os::Result<void> write(const std::string& path, std::string content);
  os::Result<void> remove(const std::string& path);
  // The final path reported for the file (default: its path).
  void set_final_path(const std::string& path, std::string final_path);
  void fail_final_path(const std::string& path, std::uint32_t code);
  void fail_open(const std::string& path, std::uint32_t code);
  // The read at byte `offset` and later ones fail with `code`.
  void fail_read_at(const std::string& path, std::size_t offset, std::uint32_t code);
  // Reads of the file wait until release(); reads_waiting() counts them.
  void stall(const std::string& path);
  void release(const std::string& path);
  int reads_waiting() const;

  int opens(const std::string& path) const;
  int locks(const std::string& path) const;
  std::size_t largest_read() const;

 private:
  friend class FakeLockedFile;
  struct Entry {
    std::string content;
    std::optional<std::string> final_path;
    std::uint32_t final_path_error = 0;
    std::uint32_t open_error = 0;
    std::optional<std::size_t> read_error_offset;
    std::uint32_t read_error = 0;
    bool stalled = false;
    int opens = 0;
    int locks = 0;
  };
  os::Result<std::size_t> read(const std::string& path, std::size_t offset, char* buffer, std::size_t size);
  os::Result<std::string> final_path_locked(const std::string& path);
  void unlock(const std::string& path);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;
  int reads_waiting_ = 0;
  std::size_t largest_read_ = 0;
};

}  // namespace helper::testing
