/*
 * Keeps files, folders and scripted failures for the helper's file code in maps behind one mutex.
 * open_append_shared hands out FakeAppendFile handles that hold only a path and send size and
 * writes back into this object, so content lives in files_ and a handle must not outlive the file
 * system. The fail_* and stall calls set state that later matching calls read; stall_writes makes
 * every append wait on a condition variable until release_writes, and blocked_writes reports how
 * many are waiting.
 */
#include "fakes/fake_file_system.h"

namespace helper::testing {

// Two appends through one handle land back to back in the same files_ entry, since the handle
// itself buffers nothing.
class FakeAppendFile final : public os::AppendFile {
 public:
  FakeAppendFile(FakeFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  os::Result<std::uint64_t> size() override { return files_.size_of(path_); }
  os::Result<void> write_all(std::string_view bytes) override { return files_.append(path_, bytes); }

 private:
  FakeFileSystem& files_;
  std::string path_;
};

os::Result<void> FakeFileSystem::create_directories(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A nonzero scripted code fails every call until it is set back to 0, and no folder is recorded
  // then.
  if (create_directories_failure_ != 0) return unexpected(os::make_error(create_directories_failure_));
  directories_.insert(path);
  return {};
}

os::Result<std::optional<os::FolderFacts>> FakeFileSystem::inspect_folder(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Scripted facts win; a folder made by create_directories reads as false for its first fact and
  // owned by kOwnSid; an unknown path gives an empty optional, not an error.
  if (auto facts = folder_facts_.find(path); facts != folder_facts_.end()) return std::optional(facts->second);
  if (directories_.count(path) != 0) return std::optional(os::FolderFacts{false, std::string(kOwnSid)});
  return std::optional<os::FolderFacts>();
}

void FakeFileSystem::put_folder(const std::string& path, os::FolderFacts facts) {
  std::lock_guard lock(mutex_);
  directories_.insert(path);
  folder_facts_[path] = std::move(facts);
}

os::Result<std::unique_ptr<os::AppendFile>> FakeFileSystem::open_append_shared(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = open_failures_.find(path); failure != open_failures_.end()) {
    return unexpected(os::make_error(failure->second));
  }
  ++opens_;
  // try_emplace adds an empty file only if none exists, so reopening keeps the old content and
  // later writes append to it.
  files_.try_emplace(path);
  return std::unique_ptr<os::AppendFile>(new FakeAppendFile(*this, path));
}

os::Result<void> FakeFileSystem::remove_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = remove_failures_.find(path); failure != remove_failures_.end()) {
    return unexpected(os::make_error(failure->second));
  }
  // A path with no file fails as not found, but only after any scripted failure for it has been
  // checked.
  if (files_.erase(path) == 0) return unexpected(os::make_error(os::kErrorFileNotFound));
  return {};
}

os::Result<void> FakeFileSystem::rename_file(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  auto source = files_.find(from);
  if (source == files_.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
  // Renaming onto an existing file fails instead of replacing it, and the source is left
  // untouched.
  if (files_.count(to) != 0) return unexpected(os::make_error(os::kErrorAlreadyExists));
  files_[to] = std::move(source->second);
  files_.erase(from);
  return {};
}

bool FakeFileSystem::file_exists(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(path) != 0;
}

void FakeFileSystem::put_file(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(content);
}

std::optional<std::string> FakeFileSystem::read_file(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool FakeFileSystem::directory_exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return directories_.count(path) != 0;
}

std::size_t FakeFileSystem::file_count() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void FakeFileSystem::fail_open(const std::string& path, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  if (code == 0) {
    open_failures_.erase(path);
  } else {
    open_failures_[path] = code;
  }
}

void FakeFileSystem::fail_remove(const std::string& path, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  remove_failures_[path] = code;
}

void FakeFileSystem::fail_size(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  size_failure_ = code;
}

void FakeFileSystem::fail_create_directories(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  create_directories_failure_ = code;
}

void FakeFileSystem::stall_writes() {
  std::lock_guard lock(mutex_);
  writes_stalled_ = true;
}

void FakeFileSystem::release_writes() {
  {
    std::lock_guard lock(mutex_);
    writes_stalled_ = false;
  }
  // Notifying after the lock is dropped lets woken writers take the mutex at once; each rechecks
  // writes_stalled_ in its wait predicate.
  writes_released_.notify_all();
}

int FakeFileSystem::blocked_writes() const {
  std::lock_guard lock(mutex_);
  return blocked_writes_;
}

int FakeFileSystem::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

os::Result<std::uint64_t> FakeFileSystem::size_of(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (size_failure_ != 0) return unexpected(os::make_error(size_failure_));
  auto found = files_.find(path);
  // A size query on a path with no file reports 0 instead of an error.
  return found == files_.end() ? 0 : static_cast<std::uint64_t>(found->second.size());
}

os::Result<void> FakeFileSystem::append(const std::string& path, std::string_view bytes) {
  std::unique_lock lock(mutex_);
  // The counter rises before the wait and falls after it, so blocked_writes shows how many appends
  // are parked; the wait releases mutex_, so tests can call release_writes meanwhile.
  ++blocked_writes_;
  writes_released_.wait(lock, [this] { return !writes_stalled_; });
  --blocked_writes_;
  // Writes land under the name the handle was opened with; the logger closes
  // its handle before it renames, so that is all the model needs.
  files_[path].append(bytes);
  return {};
}

}  // namespace helper::testing
