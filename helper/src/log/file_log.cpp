#include "log/file_log.h"

#include <string>
#include <utility>

#include "log/log_ring.h"
#include "log/log_timestamp.h"
#include "os/system.h"

namespace helper::log {
namespace {

constexpr std::string_view kFolderName = "Vantorel";
constexpr std::string_view kCurrent = "helper.log";
constexpr std::string_view kPrevious = "helper.log.1";
constexpr std::string_view kOldest = "helper.log.2";

}  // namespace

FileLogger::FileLogger(const FileLogOs& system, std::function<void(std::string_view reason)> refused)
    : files_(system.files), environment_(system.environment), clock_(system.clock), refused_(std::move(refused)) {}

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

  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    try {
      write_locked(line);
    } catch (...) {
      // Whatever state the handle is in now is unknown; later lines are dropped.
      poisoned_ = true;
    }
    refusal = std::exchange(unreported_refusal_, std::string());
  }
  // Told outside the lock: the listener may log too.
  if (!refusal.empty() && refused_) refused_(refusal);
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
  // Checked once the folder surely exists, so that a folder planted between
  // a check and its creation is caught too.
  if (!folder_checked_) {
    folder_checked_ = true;
    folder_refused_ = folder_refusal(*folder);
    unreported_refusal_ = folder_refused_;
  }
  if (!folder_refused_.empty()) return false;
  os::Result<std::unique_ptr<os::AppendFile>> opened = files_.open_append_shared(os::join_path(*folder, kCurrent));
  if (!opened) return false;
  file_ = std::move(*opened);
  return true;
}

std::string FileLogger::folder_refusal(const std::string& folder) {
  os::Result<std::optional<os::FolderFacts>> facts = files_.inspect_folder(folder);
  if (!facts) return "the log folder " + folder + " cannot be inspected: " + facts.error().text;
  if (!*facts) return "the log folder " + folder + " is gone";
  if ((*facts)->is_link) return "the log folder " + folder + " is a link";
  const std::string& owner = (*facts)->owner_sid;
  if (owner == os::kAdministratorsSid) return {};
  os::Result<std::string> own = files_.own_account_sid();
  if (!own) return "this service's account is unknown: " + own.error().text;
  if (owner == *own) return {};
  return "the log folder " + folder + " belongs to " + owner + ", neither this service's account nor Administrators";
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
    return new FileLogger(FileLogOs{system.files, system.environment, system.clock}, [](std::string_view reason) {
      // helper.log is off, so the ring (GET /logs) is where this can be read.
      log_ring().push("[scm] file log off: " + std::string(reason));
    });
  }();
  return *logger;
}

void file_log(std::string_view message) { process_file_logger().write(message); }

}  // namespace helper::log
