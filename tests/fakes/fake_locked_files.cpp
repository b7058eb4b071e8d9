/*
 * Models files that stay locked while a handle is open. open_locked counts the open, raises the
 * entry's lock count and returns a FakeLockedFile that reads from its own offset through read()
 * and drops the lock in its destructor; while the count is above zero, write and remove fail with
 * a sharing violation. Scripted errors, stalls and final paths live per path in entries_ under
 * mutex_, and release() wakes reads stalled by stall().
 */
#include "fakes/fake_locked_files.h"

#include <algorithm>
#include <cstring>

namespace helper::testing {

class FakeLockedFile final : public os::LockedFile {
 public:
  FakeLockedFile(FakeLockedFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
  // Destroying the handle is the only thing that lowers the lock count, letting write and remove
  // succeed again.
  ~FakeLockedFile() override { files_.unlock(path_); }

  os::Result<std::size_t> read(char* buffer, std::size_t size) override {
    auto got = files_.read(path_, offset_, buffer, size);
    // Only a successful read moves the offset, so successive reads walk the content: 10 bytes with
    // a 4-byte buffer give 4, 4, 2, then 0.
    if (got) offset_ += *got;
    return got;
  }
  os::Result<std::string> final_path() override {
    // The mutex is taken here because final_path_locked expects it held.
    std::lock_guard lock(files_.mutex_);
    return files_.final_path_locked(path_);
  }

 private:
  FakeLockedFiles& files_;
  std::string path_;
  std::size_t offset_ = 0;
};

os::Result<std::unique_ptr<os::LockedFile>> FakeLockedFiles::open_locked(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
  Entry& entry = found->second;
  if (entry.open_error != 0) return unexpected(os::make_error(entry.open_error));
  // opens counts every successful open over the file's life, while locks counts handles still
  // alive.
  ++entry.opens;
  ++entry.locks;
  return std::unique_ptr<os::LockedFile>(new FakeLockedFile(*this, path));
}

os::Result<std::string> FakeLockedFiles::final_path_of(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (entries_.count(path) == 0) return unexpected(os::make_error(os::kErrorFileNotFound));
  return final_path_locked(path);
}

os::Result<std::string> FakeLockedFiles::final_path_locked(const std::string& path) {
  // mutex_ is held.
  const Entry& entry = entries_.at(path);
  if (entry.final_path_error != 0) return unexpected(os::make_error(entry.final_path_error));
  // Without a scripted final path the file reports the path it was opened under.
  return entry.final_path.value_or(path);
}

os::Result<void> FakeLockedFiles::write(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  // operator[] creates the entry, so writing an unknown path makes a new file.
  Entry& entry = entries_[path];
  if (entry.locks > 0) return unexpected(os::make_error(os::kErrorSharingViolation));
  entry.content = std::move(content);
  return {};
}

os::Result<void> FakeLockedFiles::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
  if (found->second.locks > 0) return unexpected(os::make_error(os::kErrorSharingViolation));
  entries_.erase(found);
  return {};
}

void FakeLockedFiles::set_final_path(const std::string& path, std::string final_path) {
  std::lock_guard lock(mutex_);
  entries_[path].final_path = std::move(final_path);
}

void FakeLockedFiles::fail_final_path(const std::string& path, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  entries_[path].final_path_error = code;
}

void FakeLockedFiles::fail_open(const std::string& path, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  entries_[path].open_error = code;
}

void FakeLockedFiles::fail_read_at(const std::string& path, std::size_t offset, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  // Like the other scripting calls, this creates an empty entry for a new path, which open_locked
  // will then accept.
  entries_[path].read_error_offset = offset;
  entries_[path].read_error = code;
}

void FakeLockedFiles::stall(const std::string& path) {
  std::lock_guard lock(mutex_);
  entries_[path].stalled = true;
}

void FakeLockedFiles::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    entries_[path].stalled = false;
  }
  changed_.notify_all();
}

int FakeLockedFiles::reads_waiting() const {
  std::lock_guard lock(mutex_);
  return reads_waiting_;
}

int FakeLockedFiles::opens(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second.opens;
}

int FakeLockedFiles::locks(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second.locks;
}

std::size_t FakeLockedFiles::largest_read() const {
  std::lock_guard lock(mutex_);
  return largest_read_;
}

os::Result<std::size_t> FakeLockedFiles::read(const std::string& path, std::size_t offset, char* buffer,
                                              std::size_t size) {
  std::unique_lock lock(mutex_);
  ++reads_waiting_;
  // Each reader counts itself as waiting before blocking; the wait releases mutex_ until release
  // clears stalled.
  changed_.wait(lock, [&] { return !entries_.at(path).stalled; });
  --reads_waiting_;
  const Entry& entry = entries_.at(path);
  largest_read_ = std::max(largest_read_, size);
  // The error hits reads that start at or past the offset: with offset 4096, a read from 0
  // succeeds even if it covers byte 4096, and the next one fails.
  if (entry.read_error_offset && offset >= *entry.read_error_offset) {
    return unexpected(os::make_error(entry.read_error));
  }
  // Offsets past the end are clamped so the count is 0; content of 10 bytes, offset 8 and size 5
  // give 2.
  std::size_t got = std::min(size, entry.content.size() - std::min(offset, entry.content.size()));
  std::memcpy(buffer, entry.content.data() + offset, got);
  return got;
}

void FakeLockedFiles::unlock(const std::string& path) {
  std::lock_guard lock(mutex_);
  --entries_.at(path).locks;
}

}  // namespace helper::testing
