#pragma once
// Files as the helper uses them. Paths are UTF-8 Windows paths ("C:\\...").

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/error.h"

namespace helper::os {

class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual Result<std::uint64_t> size() = 0;
  virtual Result<void> write_all(std::string_view bytes) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the folder and any missing parents; an existing folder is success.
  virtual Result<void> create_directories(const std::string& path) = 0;
  // Opens for appending, creating the file if needed, and lets others read,
  // write and delete it meanwhile.
  virtual Result<std::unique_ptr<AppendFile>> open_append_shared(const std::string& path) = 0;
  virtual Result<void> remove_file(const std::string& path) = 0;
  // Never replaces an existing target.
  virtual Result<void> rename_file(const std::string& from, const std::string& to) = 0;
  virtual bool file_exists(const std::string& path) = 0;
};

// Joins a folder and a name with the Windows separator.
inline std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  joined += name;
  return joined;
}

}  // namespace helper::os
