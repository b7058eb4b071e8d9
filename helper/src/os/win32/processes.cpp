/*
 * Starts and opens Windows processes. spawn makes a pipe whose write end becomes the child's
 * standard error, and copies the helper's standard input and output as inheritable handles. An
 * attribute list then limits inheritance to those handles. The image path is used only if Windows
 * would not rewrite it. The result pairs a process handle, which also keeps the main thread
 * handle, with a reader on the pipe's read end. open wraps an existing process by id.
 */
#include "os/processes.h"

#include <windows.h>

#include <vector>

#include "os/command_line.h"
#include "os/win32/last_error.h"
#include "os/win32/unique_handle.h"
#include "os/win32/utf16.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

using win32::last_error;

using win32::unique_handle;

class Win32ProcessHandle final : public ProcessHandle {
 public:
  explicit Win32ProcessHandle(unique_handle process, unique_handle main_thread = {})
      : process_(std::move(process)), main_thread_(std::move(main_thread)) {}

  std::uint32_t id() override { return ::GetProcessId(process_.get()); }

  Result<std::uint64_t> creation_time() override {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process_.get(), &created, &exited, &kernel, &user)) return unexpected(last_error());
    // A FILETIME count of 100-nanosecond intervals since 1601, joined from its two 32-bit halves.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }

  Result<void> terminate(std::uint32_t exit_code) override {
    if (!::TerminateProcess(process_.get(), exit_code)) return unexpected(last_error());
    return {};
  }

  Result<bool> wait(std::uint32_t timeout_ms) override {
    switch (::WaitForSingleObject(process_.get(), timeout_ms)) {
      case WAIT_OBJECT_0:
        return true;
      case WAIT_TIMEOUT:
        return false;
      case WAIT_FAILED:
        return unexpected(last_error());
      default:
        // Any other wait result is reported as an invalid handle.
        return unexpected(make_error(ERROR_INVALID_HANDLE));
    }
  }

  Result<std::uint32_t> exit_code() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return unexpected(last_error());
    // While the process still runs this is STILL_ACTIVE (259), so the value is only an exit code
    // after wait has returned true.
    return static_cast<std::uint32_t>(code);
  }

  Result<std::string> image_path() override {
    // 32768 wide characters covers the longest extended-length path, so one call is enough.
    std::vector<wchar_t> buffer(32768);
    DWORD length = static_cast<DWORD>(buffer.size());
    // On success, length becomes the number of characters written, not counting the terminating
    // null.
    if (!::QueryFullProcessImageNameW(process_.get(), 0, buffer.data(), &length)) return unexpected(last_error());
    std::wstring_view path(buffer.data(), length);
    // A lone surrogate is refused rather than turned into text that would no longer name the same
    // file.
    if (!win32::is_valid_utf16(path)) return unexpected(make_error(ERROR_NO_UNICODE_TRANSLATION));
    return win32::to_utf8(path);
  }

 private:
  unique_handle process_;
  // Kept only so the thread handle closes together with this object; it is never read.
  unique_handle main_thread_;
};

class Win32ReadPipe final : public ReadPipe {
 public:
  explicit Win32ReadPipe(unique_handle pipe) : pipe_(std::move(pipe)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so a request above 0x10000000 bytes is capped and the call
    // returns fewer bytes than asked.
    DWORD wanted = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!::ReadFile(pipe_.get(), buffer, wanted, &got, nullptr)) {
      // The writer closed its end: the child exited or closed its standard error.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
      return unexpected(last_error());
    }
    // A zero count tells the caller the stream has ended, just as a broken pipe does.
    return static_cast<std::size_t>(got);
  }

 private:
  unique_handle pipe_;
};

// A plain path is normalised before the start (trailing dots and spaces of
// components dropped, "." and ".." resolved, device names mapped); it is run
// only when that leaves it as it is, so that it names the file the caller
// checked. The "\\?\" form is passed on untouched, as Windows does not
// parse it.
Result<std::wstring> exact_image(std::wstring image) {
  // rfind from position 0 only tests whether the string starts with the prefix.
  if (image.rfind(L"\\\\?\\", 0) == 0) return image;
  // With no buffer, the call returns the size needed, including the terminating null.
  DWORD length = ::GetFullPathNameW(image.c_str(), 0, nullptr, nullptr);
  if (length == 0) return unexpected(last_error());
  std::wstring full(length, L'\0');
  length = ::GetFullPathNameW(image.c_str(), length, full.data(), nullptr);
  // With a buffer, the call returns the length without the null; a value at least the buffer size
  // means the buffer was too small.
  if (length == 0 || length >= full.size()) return unexpected(last_error());
  full.resize(length);
  // For example, "C:\dir\app.exe." normalises to "C:\dir\app.exe" and is refused; a relative name
  // becomes absolute and is refused too.
  if (full != image) return unexpected(make_error(ERROR_INVALID_NAME));
  return image;
}

// An inheritable copy of one of the helper's standard handles, or none.
unique_handle inheritable_copy(HANDLE handle) {
  // A missing standard handle gives an empty result, and the child then gets no handle in that
  // slot.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  unique_handle copy;
  // The copy gets the same access with inheritance on; the helper's own handle keeps its flags.
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), copy.put(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return copy;
}

class AttributeList {
 public:
  // The attribute keeps a pointer to the handles, not a copy, so the vector must outlive process
  // creation.
  Result<void> init_handle_list(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return unexpected(last_error());
    // Set only after a successful initialisation, so the destructor deletes only an initialised
    // list.
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return unexpected(last_error());
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

 private:
  // Owns the memory that list_ points into.
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class Win32Processes final : public Processes {
 public:
  // access is passed straight to OpenProcess, and the handle is not inheritable.
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override {
    unique_handle process(::OpenProcess(access, FALSE, pid));
    if (!process) return unexpected(last_error());
    return std::unique_ptr<ProcessHandle>(new Win32ProcessHandle(std::move(process)));
  }

  Result<SpawnedProcess> spawn(const SpawnRequest& request) override {
    // Neither end is inheritable by default, so a start running at the same
    // time cannot pass this pipe to its child; the write end goes to this
    // child alone through the handle list.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    unique_handle read_end;
    unique_handle write_end;
    if (!::CreatePipe(read_end.put(), write_end.put(), &security, 0)) return unexpected(last_error());
    // Only the write end becomes inheritable. The helper's copy closes when spawn returns, leaving
    // the child as the only writer, so the reader sees a broken pipe once the child's end closes.
    if (!::SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return unexpected(last_error());
    }
    unique_handle std_input = inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));
    unique_handle std_output = inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE));
    // Every handle in the list must be inheritable; the write end and both copies are.
    std::vector<HANDLE> inherited{write_end.get()};
    if (std_input) inherited.push_back(std_input.get());
    if (std_output) inherited.push_back(std_output.get());

    AttributeList attributes;
    // attributes and inherited must both stay alive until CreateProcessW returns.
    if (auto listed = attributes.init_handle_list(inherited); !listed) return unexpected(listed.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child use exactly these three handles; an empty copy is
    // passed as null.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_input.get();
    startup.StartupInfo.hStdOutput = std_output.get();
    startup.StartupInfo.hStdError = write_end.get();
    startup.lpAttributeList = attributes.get();

    // Checked only after the handles are ready; on refusal the pipe and copies close on return.
    auto image = exact_image(win32::to_wide(request.image));
    if (!image) return unexpected(image.error());
    // CreateProcessW may write into the command-line buffer, so it gets a non-const std::wstring.
    std::wstring command = win32::to_wide(command_line(request.program, request.argument));
    // Inheritance must be TRUE for the handle list to take effect at all.
    PROCESS_INFORMATION started{};
    // EXTENDED_STARTUPINFO_PRESENT only says that the handle list is there.
    if (!::CreateProcessW(image->c_str(), command.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                          nullptr, &startup.StartupInfo, &started)) {
      return unexpected(last_error());
    }
    SpawnedProcess spawned;
    // Both handles from PROCESS_INFORMATION are now owned and close with the process handle
    // object.
    spawned.process.reset(new Win32ProcessHandle(unique_handle(started.hProcess), unique_handle(started.hThread)));
    spawned.stderr_read.reset(new Win32ReadPipe(std::move(read_end)));
    return spawned;
  }
};

}  // namespace

Processes& real_processes() {
  static Win32Processes processes;
  return processes;
}

}  // namespace helper::os
