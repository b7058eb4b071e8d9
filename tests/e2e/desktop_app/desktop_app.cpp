// A stand-in for the desktop application, as the watchdog sees it: it listens
// on its proxy port, points the user's proxy there through the real wayvane.dll
// (loaded by the test engine), holds its lock file without sharing and writes
// its ownership marker. Then it waits for a file named "die" in its folder and
// exits without cleaning anything up.
//   desktop_app <ProgramData folder> <port>
#include <windows.h>
#include <winsock2.h>
// After <windows.h>, which it builds on.
#include <sddl.h>

#include <cstdio>
#include <string>

#include "support/dart_side.h"

namespace {

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

std::wstring own_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring sid;
  wchar_t* text = nullptr;
  if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return sid;
}

bool listen_on(unsigned short port) {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return listener != INVALID_SOCKET && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::listen(listener, 4) == 0;
}

bool write_file(const std::wstring& path, const std::string& content) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size();
  ::CloseHandle(file);
  return ok;
}

std::string utc_now() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

int fail(const char* step) {
  std::fprintf(stderr, "desktop_app: %s failed (%lu)\n", step, ::GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring folder = std::wstring(argv[1]) + L"\\Vantorel";
  const int port = _wtoi(argv[2]);

  if (!listen_on(static_cast<unsigned short>(port))) return fail("listen");

  HMODULE wayvane = ::LoadLibraryW(L"wayvane.dll");
  if (wayvane == nullptr) return fail("LoadLibraryW(wayvane.dll)");
  auto register_plugin = reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void*>(::GetProcAddress(wayvane, "WayvaneCApiRegisterWithRegistrar")));
  if (register_plugin == nullptr) return fail("GetProcAddress");
  wayvane_test::Engine engine;
  register_plugin(engine.registrar());
  flutter::EncodableMap arguments{
      {flutter::EncodableValue("port"), flutter::EncodableValue(std::int32_t{port})},
      {flutter::EncodableValue("bypassDomain"), flutter::EncodableValue(flutter::EncodableList{})}};
  // Under Wine the answer is false although the write happened (the refresh notification fails).
  wayvane_test::Reply reply = wayvane_test::decode_reply(
      engine.send("proxy", wayvane_test::encode_call("StartProxy", flutter::EncodableValue(arguments))));
  if (reply.kind != wayvane_test::Reply::Kind::kSuccess) return fail("StartProxy");

  const std::wstring sessions = folder + L"\\sessions\\" + own_sid();
  ::CreateDirectoryW(folder.c_str(), nullptr);
  ::CreateDirectoryW((folder + L"\\sessions").c_str(), nullptr);
  ::CreateDirectoryW(sessions.c_str(), nullptr);
  HANDLE lock = ::CreateFileW((sessions + L"\\app_alive.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return fail("lock file");

  const std::string marker = "{\"schema_version\":2,\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) +
                             ",\"proxy_server\":\"127.0.0.1:" + std::to_string(port) + "\",\"set_at\":\"" + utc_now() +
                             "\",\"pid\":" + std::to_string(::GetCurrentProcessId()) + "}";
  if (!write_file(folder + L"\\proxy_owner.json", marker)) return fail("marker");
  if (!write_file(folder + L"\\desktop_app.ready", "")) return fail("ready");

  while (::GetFileAttributesW((folder + L"\\die").c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(100);
  // Dies as a crash would: nothing is switched back or removed.
  ::ExitProcess(0);
}
