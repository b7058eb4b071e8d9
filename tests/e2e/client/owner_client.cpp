// A desktop-app stand-in for the end-to-end tests: a real Windows process, so
// that the pid and creation time it sends are its own.
//
// Usage: owner_client.exe <step>...
//   <route>=<json>  POSTs <json> to http://127.0.0.1:47992/<route>, with
//                   "@PID@" and "@START@" replaced by this process's id and
//                   creation time, and prints the answer's body and a line feed
//   sleep=<ms>      waits
// Exits with 1 when a request gets no answer.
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

std::string own_start_time() {
  FILETIME created{}, exited{}, kernel{}, user{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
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
  const std::string start = own_start_time();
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
    std::string answer;
    if (!post(session, name, replace_all(replace_all(value, "@PID@", pid), "@START@", start), &answer)) status = 1;
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  ::WinHttpCloseHandle(session);
  return status;
}
