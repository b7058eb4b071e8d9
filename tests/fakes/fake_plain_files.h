#pragma once
// Plain files in memory, with what else can sit at a path: a folder or a link
// (both count as no plain file), a holder without sharing, a failure.

#include <map>
#include <mutex>
#include <string>

#include "os/plain_files.h"

namespace helper::testing {

class FakePlainFiles final : public os::PlainFiles {
 public:
  enum class Kind { File, Folder, Link };

  os::Result<os::ExclusiveOpen> open_exclusive_and_close(const std::string& path) override;
  os::Result<std::optional<std::string>> read_plain_file(const std::string& path, std::size_t max_bytes) override;
  os::Result<void> delete_plain_file(const std::string& path) override;

  // --- scripting
  void write(const std::string& path, std::string content, Kind kind = Kind::File);
  // Somebody holds the file open without sharing.
  void hold(const std::string& path, bool held = true);
  // Every operation on the path fails with `code`.
  void fail(const std::string& path, std::uint32_t code);
  bool exists(const std::string& path) const;
  int opens(const std::string& path) const;

 private:
  struct Entry {
    std::string content;
    Kind kind = Kind::File;
    bool held = false;
    std::uint32_t error = 0;
    int opens = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace helper::testing
