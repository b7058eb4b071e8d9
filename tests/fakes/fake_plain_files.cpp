/*
 * Keeps path entries that are a plain file, a folder or a link, each with a hold flag, a scripted
 * error and an open counter, all under one mutex. Each operation checks, in order, that the path
 * exists, that no error is scripted and that the kind is File before acting.
 */
#include "fakes/fake_plain_files.h"

namespace helper::testing {

os::Result<os::ExclusiveOpen> FakePlainFiles::open_exclusive_and_close(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  // A missing path reports NotPlainFile, not an error.
  if (found == entries_.end()) return os::ExclusiveOpen::NotPlainFile;
  Entry& entry = found->second;
  if (entry.error != 0) return unexpected(os::make_error(entry.error));
  if (entry.kind != Kind::File) return os::ExclusiveOpen::NotPlainFile;
  // The open is counted before the hold check, so a failed attempt on a held file still shows in
  // opens.
  ++entry.opens;
  if (entry.held) return unexpected(os::make_error(os::kErrorSharingViolation));
  return os::ExclusiveOpen::Opened;
}

os::Result<std::optional<std::string>> FakePlainFiles::read_plain_file(const std::string& path, std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::optional<std::string>();
  Entry& entry = found->second;
  if (entry.error != 0) return unexpected(os::make_error(entry.error));
  // Too big or not a file both give an empty optional: with max_bytes 4, five bytes of content
  // return nothing and are not counted.
  if (entry.kind != Kind::File || entry.content.size() > max_bytes) return std::optional<std::string>();
  ++entry.opens;
  return std::optional<std::string>(entry.content);
}

os::Result<void> FakePlainFiles::delete_plain_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
  if (found->second.error != 0) return unexpected(os::make_error(found->second.error));
  // Folders and links cannot be deleted here; they fail with access denied.
  if (found->second.kind != Kind::File) return unexpected(os::make_error(os::kErrorAccessDenied));
  entries_.erase(found);
  return {};
}

void FakePlainFiles::write(const std::string& path, std::string content, Kind kind) {
  std::lock_guard lock(mutex_);
  // Rewriting an existing path keeps its hold flag, scripted error and open count.
  Entry& entry = entries_[path];
  entry.content = std::move(content);
  entry.kind = kind;
}

void FakePlainFiles::hold(const std::string& path, bool held) {
  std::lock_guard lock(mutex_);
  // For a new path this also creates an empty plain file.
  entries_[path].held = held;
}

void FakePlainFiles::fail(const std::string& path, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  entries_[path].error = code;
}

bool FakePlainFiles::exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return entries_.count(path) != 0;
}

int FakePlainFiles::opens(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second.opens;
}

}  // namespace helper::testing
