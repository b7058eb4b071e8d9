#pragma once
// Files in folders where every user may create things. Each operation opens the
// last path component itself, never what a link or junction there points to,
// and treats anything but a plain file as absent, so a planted link cannot make
// the helper read, hold or delete another file.

#include <cstddef>
#include <optional>
#include <string>

#include "os/error.h"

namespace helper::os {

enum class ExclusiveOpen {
  NotPlainFile,  // missing, unreadable attributes, a folder or a reparse point
  Opened,        // opened with share mode 0 and closed again at once
};

class PlainFiles {
 public:
  virtual ~PlainFiles() = default;
  // CreateFileW (read and write, share mode 0, OPEN_EXISTING) of a plain file,
  // closed at once. The error carries ERROR_SHARING_VIOLATION (32) while
  // somebody else has the file open.
  virtual Result<ExclusiveOpen> open_exclusive_and_close(const std::string& path) = 0;
  // The whole content of a plain file; nothing when there is no plain file or
  // it is larger than `max_bytes`.
  virtual Result<std::optional<std::string>> read_plain_file(const std::string& path, std::size_t max_bytes) = 0;
  // Deletes a plain file through the handle with which it was checked.
  virtual Result<void> delete_plain_file(const std::string& path) = 0;
};

PlainFiles& real_plain_files();

}  // namespace helper::os
