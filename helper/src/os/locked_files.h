#pragma once
// Files opened so that they cannot change while the helper relies on them.

#include <cstddef>
#include <memory>
#include <string>

#include "os/error.h"

namespace helper::os {

// A file open for reading that others may read and run but not write, rename
// or delete until this is destroyed.
class LockedFile {
 public:
  virtual ~LockedFile() = default;
  // ReadFile: up to `size` bytes; 0 at end of file.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // GetFinalPathNameByHandleW (normally "\\?\C:\..."), as UTF-8; an error when
  // it is not valid UTF-16.
  virtual Result<std::string> final_path() = 0;
};

class LockedFiles {
 public:
  virtual ~LockedFiles() = default;
  // CreateFileW for reading with FILE_SHARE_READ only: fails with a sharing
  // violation while someone else has it open for writing or deleting.
  virtual Result<std::unique_ptr<LockedFile>> open_locked(const std::string& path) = 0;
  // The final path of `path`, opened without locking it.
  virtual Result<std::string> final_path_of(const std::string& path) = 0;
};

LockedFiles& real_locked_files();

}  // namespace helper::os
