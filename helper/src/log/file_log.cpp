#include "log/file_log.h"

#include "log/log_timestamp.h"
#include "os/system.h"

namespace helper::log {
namespace {

constexpr std::string_view kFolderName = "Vantorel";
constexpr std::string_view kCurrent = "helper.log";
constexpr std::string_view kPrevious = "helper.log.1";
constexpr std::string_view kOldest = "helper.log.2";

}  // namespace

FileLogger::FileLogger(const FileLogOs& system)
    : files_(system.files), environment_(system.environment), clock_(system.clock) {}

std::optional<std::string> FileLogger::log_folder() const {
  std::optional<std::string> program_data = environment_.get("ProgramData");
  if (!program_data || program_data->empty()) return std::nullopt;
  return os::join_path(*program_data, kFolderName);
}

void FileLogger::write(std::string_view message) {
  std::optional<std::string> timestamp = format_log_timestamp(clock_.system_time_filetime());
  if (!timestamp) return;
  std::string line;
  line.reserve(timestamp->size() + message.size() + 2);
  line.append(*timestamp).append("\t").append(message).append("\n");

  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    write_locked(line);
  } catch (...) {
    // Whatever state the handle is in now is unknown; later lines are dropped.
    poisoned_ = true;
  }
}

void FileLogger::write_locked(const std::string& line) {
  if (!file_ && !open_locked()) return;
  if (os::Result<std::uint64_t> size = file_->size(); size && *size >= kRotateAtBytes) {
    rotate_locked();
    if (!open_locked()) return;
  }
  (void)file_->write_all(line);
}

bool FileLogger::open_locked() {
  std::optional<std::string> folder = log_folder();
  if (!folder) return false;
  if (!files_.create_directories(*folder)) return false;
  os::Result<std::unique_ptr<os::AppendFile>> opened = files_.open_append_shared(os::join_path(*folder, kCurrent));
  if (!opened) return false;
  file_ = std::move(*opened);
  return true;
}

void FileLogger::rotate_locked() {
  file_.reset();
  std::optional<std::string> folder = log_folder();
  if (!folder) return;
  const std::string current = os::join_path(*folder, kCurrent);
  const std::string previous = os::join_path(*folder, kPrevious);
  const std::string oldest = os::join_path(*folder, kOldest);
  // Each step may fail (a reader holding the file open); the line is written anyway.
  (void)files_.remove_file(oldest);
  if (files_.file_exists(previous)) (void)files_.rename_file(previous, oldest);
  if (files_.file_exists(current)) (void)files_.rename_file(current, previous);
}

FileLogger& process_file_logger() {
  // Never destroyed: lines may still be written while the process exits.
  static FileLogger* logger = [] {
    os::System& system = os::real_system();
    return new FileLogger(FileLogOs{system.files, system.environment, system.clock});
  }();
  return *logger;
}

void file_log(std::string_view message) { process_file_logger().write(message); }

}  // namespace helper::log
