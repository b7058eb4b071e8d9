/*
 * Implements the file system interface on Win32 for folders and log files. Folder inspection
 * reports whether a path is a reparse point and gives its owner as a SID string, comparable with
 * own_account_sid. Each file operation opens through the local open_no_follow wrapper, passes
 * require_plain_file, then acts on that same handle: appends write through it, and removal and
 * renaming are set as handle information. Errors come back as Result values built from the Win32
 * error code.
 */
#include "os/win32/file_system.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "os/win32/last_error.h"
#include "os/win32/no_follow.h"
#include "os/win32/unique_handle.h"
#include "os/win32/wide_text.h"

namespace helper::os::win32 {
namespace {

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(unique_handle handle) : handle_(std::move(handle)) {}

  Result<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Result<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // WriteFile takes a DWORD count, so larger inputs go out in 1 GiB pieces, and the loop
      // resends whatever a short write left; 3 GiB needs at least three calls.
      DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) return unexpected(last_error());
      bytes.remove_prefix(written);
    }
    return {};
  }

 private:
  unique_handle handle_;
};

// Log files are shared with their readers while the service works on them.
unique_handle open_no_follow(const std::string& path, DWORD access, DWORD disposition) {
  return win32::open_no_follow(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition);
}

Result<void> require_plain_file(HANDLE file) {
  // Anything the handle check rejects is reported as ERROR_ACCESS_DENIED, so callers see a refusal
  // rather than a missing file.
  if (!handle_is_plain_file(file)) return unexpected(make_error(ERROR_ACCESS_DENIED));
  return {};
}

Result<std::string> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return unexpected(last_error());
  std::string utf8 = to_utf8(text);
  ::LocalFree(text);
  return utf8;
}

}  // namespace

Result<std::optional<FolderFacts>> Win32FileSystem::inspect_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    // A missing folder or missing parent is not an error: the result is an empty optional.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<FolderFacts>();
    return unexpected(make_error(code));
  }
  FolderFacts facts;
  facts.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // BACKUP_SEMANTICS is needed to open a directory, OPEN_REPARSE_POINT makes a link report its own
  // owner rather than its target's, and READ_CONTROL is enough to read the owner.
  unique_handle folder(::CreateFileW(to_wide(path).c_str(), READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return unexpected(last_error());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return unexpected(make_error(status));
  // The owner SID points into the descriptor, so it is turned into text before the descriptor is
  // freed.
  Result<std::string> owner_text = sid_text(owner);
  ::LocalFree(descriptor);
  if (!owner_text) return unexpected(owner_text.error());
  facts.owner_sid = std::move(*owner_text);
  return std::optional<FolderFacts>(std::move(facts));
}

Result<std::string> Win32FileSystem::own_account_sid() {
  unique_handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return unexpected(last_error());
  // The first GetTokenInformation call only asks for the needed size; it fails by design and its
  // result is ignored.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return unexpected(last_error());
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return unexpected(last_error());
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

Result<void> Win32FileSystem::create_directories(const std::string& path) {
  std::wstring wide = to_wide(path);
  if (wide.empty()) return unexpected(make_error(ERROR_PATH_NOT_FOUND));
  // Parents first; failures there show up as the last step's failure.
  for (size_t i = 1; i < wide.size(); ++i) {
    // Starting at index 1 skips a leading separator; for C:\a\b the prefixes C: and C:\a are
    // tried, C: failing harmlessly, then the full path below.
    if (wide[i] == L'\\' || wide[i] == L'/') ::CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
  }
  // An existing entry counts as success here; the attribute check below then refuses one that is a
  // file rather than a folder, with ERROR_ALREADY_EXISTS.
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return unexpected(last_error());
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return unexpected(last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return unexpected(make_error(ERROR_ALREADY_EXISTS));
  return {};
}

Result<std::unique_ptr<AppendFile>> Win32FileSystem::open_append_shared(const std::string& path) {
  // OPEN_ALWAYS creates the log when absent; FILE_APPEND_DATA without FILE_WRITE_DATA makes every
  // write land at the end of the file.
  unique_handle handle = open_no_follow(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
  if (!handle) return unexpected(last_error());
  if (Result<void> plain = require_plain_file(handle.get()); !plain) return unexpected(plain.error());
  return std::unique_ptr<AppendFile>(new Win32AppendFile(std::move(handle)));
}

Result<void> Win32FileSystem::remove_file(const std::string& path) {
  unique_handle file = open_no_follow(path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  if (!file) return unexpected(last_error());
  if (Result<void> plain = require_plain_file(file.get()); !plain) return unexpected(plain.error());
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  // Deletion is marked on this handle, so the file removed is the one just checked even if the
  // path is swapped meanwhile; it disappears once every handle to it is closed.
  if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return unexpected(last_error());
  }
  return {};
}

Result<void> Win32FileSystem::rename_file(const std::string& from, const std::string& to) {
  unique_handle file = open_no_follow(from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING);
  if (!file) return unexpected(last_error());
  if (Result<void> plain = require_plain_file(file.get()); !plain) return unexpected(plain.error());
  const std::wstring target = to_wide(to);
  // FILE_RENAME_INFO ends in the target's name; never replace an existing file.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  // The length is in bytes without a terminator, so a 10-character target gives 20; the
  // zero-filled buffer keeps one spare wchar_t after the name, since sizeof(FILE_RENAME_INFO)
  // already includes one.
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  if (!::SetFileInformationByHandle(file.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
    return unexpected(last_error());
  }
  return {};
}

bool Win32FileSystem::file_exists(const std::string& path) {
  // Any failure to read attributes, not only absence, makes this false, and a folder never counts.
  DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace helper::os::win32
