// A harmless stand-in for the proxy engine that the helper starts as its core.
//
// Usage: sample_core.exe <argument>
//
// Exactly one argument. It is a list of directives separated by ";", each
// "name=value", run in order; anything that is not a known directive is
// ignored, so any argument is accepted.
//
//   stderr=<text>   writes <text> to standard error; "%XX" stands for the byte
//                   with hexadecimal value XX ("%0D%0A" is CR LF, "%3B" is ";",
//                   "%25" is "%", "%FF" an invalid UTF-8 byte)
//   fill=<n>        writes <n> bytes "x" to standard error (long lines)
//   listen=<port>   listens on 127.0.0.1:<port> (0: any free port), accepts and
//                   closes connections, and writes "listening 127.0.0.1:<port>"
//                   and LF to standard error
//   close-stderr=1  closes standard error
//   exit=<code>     exits at once with <code>
//
// Without "exit" the core runs until it is terminated.
//
// When the environment variable SAMPLE_CORE_ARG_FILE names a file, the core
// first writes its argument there as UTF-8, byte for byte, with no line end:
// tests check with it what the core received. With any number of arguments but
// one it writes "sample-core: expected exactly one argument, got <n>" to
// standard error and exits with code 2.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

void write_stderr(std::string_view bytes) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

void report_argument(const std::string& argument) {
  wchar_t target[32768];
  DWORD length = ::GetEnvironmentVariableW(L"SAMPLE_CORE_ARG_FILE", target, 32768);
  if (length == 0 || length >= 32768) return;
  HANDLE file = ::CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, argument.data(), static_cast<DWORD>(argument.size()), &written, nullptr);
  ::CloseHandle(file);
}

SOCKET listen_on_loopback(unsigned port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::closesocket(listener);
    write_stderr("sample-core: cannot listen on 127.0.0.1:" + std::to_string(port) + "\n");
    return INVALID_SOCKET;
  }
  write_stderr("listening 127.0.0.1:" + std::to_string(::ntohs(address.sin_port)) + "\n");
  return listener;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    write_stderr("sample-core: expected exactly one argument, got " + std::to_string(argc - 1) + "\n");
    return 2;
  }
  const std::string argument = to_utf8(argv[1]);
  report_argument(argument);

  SOCKET listener = INVALID_SOCKET;
  for (std::string_view directive : split(argument, ';')) {
    size_t equals = directive.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = directive.substr(0, equals);
    std::string value(directive.substr(equals + 1));
    if (name == "stderr") {
      write_stderr(unescape(value));
    } else if (name == "fill") {
      write_stderr(std::string(std::strtoul(value.c_str(), nullptr, 10), 'x'));
    } else if (name == "listen" && listener == INVALID_SOCKET) {
      listener = listen_on_loopback(std::strtoul(value.c_str(), nullptr, 10));
    } else if (name == "close-stderr") {
      ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
      ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
    } else if (name == "exit") {
      return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    }
  }

  if (listener == INVALID_SOCKET) {
    for (;;) ::Sleep(INFINITE);
  }
  for (;;) {
    SOCKET connection = ::accept(listener, nullptr, nullptr);
    if (connection != INVALID_SOCKET) ::closesocket(connection);
  }
}
