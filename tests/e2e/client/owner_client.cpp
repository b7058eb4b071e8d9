// A desktop-app stand-in for the end-to-end tests: a real Windows process, so
// that the pid and creation time it sends are its own.
//
// Usage: owner_client.exe <step>...
//   <route>=<json>  POSTs <json> to http://127.0.0.1:47992/<route>, with
//                   "@PID@" and "@START@" replaced by this process's id and
//                   creation time, and prints the answer's body and a line feed
//   sleep=<ms>      waits
//   signal=<path>   creates the file <path> (the test waits for it)
//   wait=<path>     waits up to 60 s for the file <path> to exist
//   alive=<pid>,<creation time>
//                   prints {"alive":true} or {"alive":false}: whether that
//                   process (that pid with that creation time) still runs
// Exits with 1 when a request gets no answer or a wait runs out.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

unsigned long long creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool is_alive(const std::string& identity) {
  const std::size_t comma = identity.find(',');
  if (comma == std::string::npos) return false;
  const DWORD pid = static_cast<DWORD>(std::stoul(identity.substr(0, comma)));
  const unsigned long long started = std::stoull(identity.substr(comma + 1));
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool alive = creation_time(process) == started && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

std::wstring widen(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

bool create_file(const std::string& path) {
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

bool wait_for_file(const std::string& path) {
  for (int waited = 0; waited < 60000; waited += 50) {
    if (::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(50);
  }
  return false;
}

std::string narrow(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

bool post(HINTERNET session, const std::string& route, const std::string& body, std::string* answer) {
  HINTERNET connection = ::WinHttpConnect(session, L"127.0.0.1", 47992, 0);
  if (connection == nullptr) return false;
  const std::wstring path = L"/" + std::wstring(route.begin(), route.end());
  HINTERNET request = ::WinHttpOpenRequest(connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  bool ok = request != nullptr &&
            ::WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                                 const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                 static_cast<DWORD>(body.size()), 0) &&
            ::WinHttpReceiveResponse(request, nullptr);
  while (ok) {
    char chunk[4096];
    DWORD read = 0;
    if (!::WinHttpReadData(request, chunk, sizeof chunk, &read)) ok = false;
    if (!ok || read == 0) break;
    answer->append(chunk, read);
  }
  if (request != nullptr) ::WinHttpCloseHandle(request);
  ::WinHttpCloseHandle(connection);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string pid = std::to_string(::GetCurrentProcessId());
  const std::string start = std::to_string(creation_time(::GetCurrentProcess()));
  HINTERNET session =
      ::WinHttpOpen(L"owner-client", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return 1;
  // Long enough for any owner command.
  ::WinHttpSetTimeouts(session, 10000, 10000, 10000, 30000);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string step = narrow(argv[i]);
    const std::size_t equals = step.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = step.substr(0, equals);
    const std::string value = step.substr(equals + 1);
    if (name == "sleep") {
      ::Sleep(static_cast<DWORD>(std::stoul(value)));
      continue;
    }
    if (name == "signal" || name == "wait") {
      if (!(name == "signal" ? create_file(value) : wait_for_file(value))) {
        std::fprintf(stderr, "%s failed for %s\n", name.c_str(), value.c_str());
        status = 1;
      }
      continue;
    }
    if (name == "alive") {
      std::printf("{\"alive\":%s}\n", is_alive(value) ? "true" : "false");
      std::fflush(stdout);
      continue;
    }
    std::string answer;
    if (!post(session, name, replace_all(replace_all(value, "@PID@", pid), "@START@", start), &answer)) status = 1;
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  ::WinHttpCloseHandle(session);
  return status;
}
