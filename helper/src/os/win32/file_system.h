/*
 * Declares Win32FileSystem, the final Win32 implementation of the FileSystem interface, whose
 * seven overrides are defined in file_system.cpp.
 */
#pragma once

#include "os/file_system.h"

namespace helper::os::win32 {

class Win32FileSystem final : public FileSystem {
 public:
  Result<std::optional<FolderFacts>> inspect_folder(const std::string& path) override;
  Result<std::string> own_account_sid() override;
  Result<void> create_directories(const std::string& path) override;
  Result<std::unique_ptr<AppendFile>> open_append_shared(const std::string& path) override;
  Result<void> remove_file(const std::string& path) override;
  Result<void> rename_file(const std::string& from, const std::string& to) override;
  bool file_exists(const std::string& path) override;
};

}  // namespace helper::os::win32
