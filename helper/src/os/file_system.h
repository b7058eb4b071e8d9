#pragma once
// Files as the helper uses them. Paths are UTF-8 Windows paths ("C:\\...").

#include <cstdint>
#include <memory>
#include <optional>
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

// Who stands behind a folder the helper writes into.
struct FolderFacts {
  // A reparse point: junction, symbolic link or mount point.
  bool is_link = false;
  // The string SID of the folder's owner ("S-1-5-18").
  std::string owner_sid;
};

// The string SID of the Administrators group.
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The facts of the folder itself (a link is not followed); nothing when
  // there is no such folder.
  virtual Result<std::optional<FolderFacts>> inspect_folder(const std::string& path) = 0;
  // The string SID of the account this process runs as (its token's user).
  virtual Result<std::string> own_account_sid() = 0;
  // Creates the folder and any missing parents; an existing folder is success.
  virtual Result<void> create_directories(const std::string& path) = 0;
  // Opens for appending, creating the file if needed, and lets others read,
  // write and delete it meanwhile. The last three calls act on the named
  // file itself, never on what a link there points to, and refuse anything
  // that is not a plain file.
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
