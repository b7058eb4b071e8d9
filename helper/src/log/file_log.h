#pragma once
// helper.log in %ProgramData%\Vantorel, rotated into helper.log.1 and .2.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/clock.h"
#include "os/environment.h"
#include "os/file_system.h"

namespace helper::log {

// What the file log needs of the operating system.
struct FileLogOs {
  os::FileSystem& files;
  os::Environment& environment;
  os::Clock& clock;
};

class FileLogger {
 public:
  // A file at or above this size is rotated before the next line is written.
  static constexpr std::uint64_t kRotateAtBytes = 1024 * 1024;

  // `refused` hears once why no file is written at all: a log folder that is
  // a link, or that belongs to neither this service's account nor
  // Administrators (anyone may create folders in ProgramData, and rotation
  // renames and deletes there with the service's rights).
  explicit FileLogger(const FileLogOs& system, std::function<void(std::string_view reason)> refused = nullptr);

  // Appends "<timestamp>\t<message>\n". Never fails visibly: a line that cannot
  // be written is dropped and the next call tries again.
  void write(std::string_view message);

  // %ProgramData%\Vantorel, or nothing when ProgramData is unset or empty.
  std::optional<std::string> log_folder() const;

 private:
  void write_locked(const std::string& line);
  bool open_locked();
  // Empty when the folder may be written to; otherwise why not.
  std::string folder_refusal(const std::string& folder);
  void rotate_locked();

  os::FileSystem& files_;
  os::Environment& environment_;
  os::Clock& clock_;
  std::mutex mutex_;
  std::unique_ptr<os::AppendFile> file_;
  bool poisoned_ = false;
  std::function<void(std::string_view reason)> refused_;
  bool folder_checked_ = false;
  std::string folder_refused_;      // set once; then nothing is written
  std::string unreported_refusal_;  // a writer failed mid-way; stop touching the file
};

// The process-wide logger on the real file system.
FileLogger& process_file_logger();

// Writes one line to helper.log; blocks on file I/O.
void file_log(std::string_view message);

}  // namespace helper::log
