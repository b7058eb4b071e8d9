/*
 * A move-only owner for a handle whose empty value, validity test and close function come from a
 * traits type. KernelHandleTraits serves kernel handles and treats both null and
 * INVALID_HANDLE_VALUE as empty. A move passes the handle on and leaves the source empty. reset
 * and the destructor close only a valid handle.
 */
#pragma once
// Owns one Win32 handle and closes it exactly once.

#include <windows.h>

#include <utility>

namespace helper::os::win32 {

struct KernelHandleTraits {
  static HANDLE invalid() noexcept { return nullptr; }
  // Both values count as empty, so neither is ever passed to CloseHandle.
  static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

template <class Traits, class Handle = HANDLE>
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // The source is left holding the empty value.
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // Closes whatever this object held before taking other's handle.
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  Handle get() const noexcept { return handle_; }
  // Uses the traits' test, so for a kernel handle INVALID_HANDLE_VALUE also tests false.
  explicit operator bool() const noexcept { return Traits::is_valid(handle_); }
  // The caller takes over the returned handle and must close it.
  Handle release() noexcept { return std::exchange(handle_, Traits::invalid()); }
  void reset(Handle handle = Traits::invalid()) noexcept {
    Handle old = std::exchange(handle_, handle);
    if (Traits::is_valid(old)) Traits::close(old);
  }
  // For a Win32 out-parameter: closes what is held and lends the slot.
  Handle* put() noexcept {
    // Closes the old handle first, so it is not leaked when the call overwrites the slot.
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::invalid();
};

using unique_handle = UniqueHandle<KernelHandleTraits>;

}  // namespace helper::os::win32
