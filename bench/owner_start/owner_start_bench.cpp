// The Windows side of bench/owner_start/run.sh, run under Wine against the
// helper service.
//
//   owner_start_bench.exe cycles <core> <n>
//     n rounds of: one owner-start -> "started" -> owner-stop -> "stopped"
//     through the helper, then the same work done bare in this process (hash
//     the file, create the process, read its times, terminate it and wait).
//     The two alternate so that a busy moment falls on both. Prints both
//     medians in milliseconds and the ratio helper/bare.
//   owner_start_bench.exe ping <core> <n>
//     n sequential GET /ping on one connection, quiet, then again while
//     another connection loops v1 /start of <core>. Prints both p99 in
//     milliseconds and the ratio.
//   owner_start_bench.exe ping-refused <file> <n>
//     the same, but the loop's file has another digest: each /start only
//     hashes it and is refused, so no process starts.
//   owner_start_bench.exe pings - <n>
//     n sequential GET /ping on one connection; prints their p99 (run.sh runs
//     it beside an unrelated busy process, to show what any CPU load costs).
// Exits with 1 when an answer is not the expected one.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

double now_ms() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

unsigned long long creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string narrow(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

// One keep-alive connection to the helper. Each request leaves in one write
// with Nagle off, as curl sends it: a client that sends the header and the
// body in two writes (WinHTTP does) waits out the peer's delayed ACK, which
// would be measured instead of the helper.
class Client {
 public:
  Client() : socket_(io_) {
    boost::system::error_code error;
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), 47992}, error);
    if (!error) socket_.set_option(tcp::no_delay(true), error);
    connected_ = !error;
  }

  // The answer's body, or false when there was none. `epoch` receives the boot epoch header when asked.
  bool send(http::verb method, const char* path, const std::string& body, std::string* answer,
            unsigned long long* epoch = nullptr) {
    if (!connected_) return false;
    http::request<http::string_body> request{method, path, 11};
    request.set(http::field::host, "127.0.0.1");
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    http::response<http::string_body> response;
    boost::system::error_code error;
    http::write(socket_, request, error);
    if (!error) http::read(socket_, buffer_, response, error);
    if (error) {
      connected_ = false;
      return false;
    }
    if (epoch != nullptr)
      *epoch = std::strtoull(std::string(response["x-kestrix-helper-boot-epoch"]).c_str(), nullptr, 10);
    *answer = std::move(response.body());
    return response.result() == http::status::ok;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  bool connected_ = false;
};

bool expect_status(const std::string& route, const std::string& answer, const std::string& status) {
  if (answer.find("\"status\":\"" + status + "\"") != std::string::npos) return true;
  std::fprintf(stderr, "%s answered %s (expected status %s)\n", route.c_str(), answer.c_str(), status.c_str());
  return false;
}

struct BarePhases {
  double hash_ms = 0;
  double create_ms = 0;
  double end_ms = 0;
};

// What the helper does for one owner-start and owner-stop, without the helper.
bool bare_cycle(const std::wstring& core, BarePhases* phases) {
  double start = now_ms();
  HANDLE file = ::CreateFileW(core.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  std::vector<unsigned char> buffer(1 << 20);
  DWORD read = 0;
  while (ok && ::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0) {
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, buffer.data(), read, 0));
  }
  unsigned char digest[32];
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  phases->hash_ms = now_ms() - start;
  start = now_ms();

  std::wstring command_line = L"\"" + core + L"\" bench";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ok = ok && ::CreateProcessW(core.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &startup, &process);
  ::CloseHandle(file);
  if (!ok) return false;
  ok = creation_time(process.hProcess) != 0;
  phases->create_ms = now_ms() - start;
  start = now_ms();
  ::TerminateProcess(process.hProcess, 1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  phases->end_ms = now_ms() - start;
  return ok;
}

int run_cycles(const std::wstring& core, int rounds) {
  Client client;
  std::string answer;
  unsigned long long epoch = 0;
  if (!client.send(http::verb::get, "/ping", "", &answer, &epoch)) {
    std::fprintf(stderr, "GET /ping failed\n");
    return 1;
  }
  json owner = {{"sessionId", "bench"},
                {"ownerPid", ::GetCurrentProcessId()},
                {"ownerStartTime", creation_time(::GetCurrentProcess())},
                {"expectedHelperBootEpoch", epoch}};
  std::vector<double> helper_ms, start_ms, bare_ms, hash_ms, create_ms, end_ms;
  for (int round = 1; round <= rounds; ++round) {
    // A stop retires its generation: every cycle is a new wish.
    owner["ownerGeneration"] = round;
    json start_request = owner;
    start_request["path"] = narrow(core);
    start_request["arg"] = "bench";

    double start = now_ms();
    if (!client.send(http::verb::post, "/owner-start", start_request.dump(), &answer) ||
        !expect_status("owner-start", answer, "started")) {
      return 1;
    }
    start_ms.push_back(now_ms() - start);
    if (!client.send(http::verb::post, "/owner-stop", owner.dump(), &answer) ||
        !expect_status("owner-stop", answer, "stopped")) {
      return 1;
    }
    helper_ms.push_back(now_ms() - start);

    start = now_ms();
    BarePhases phases;
    if (!bare_cycle(core, &phases)) {
      std::fprintf(stderr, "bare cycle failed: error %lu\n", ::GetLastError());
      return 1;
    }
    bare_ms.push_back(now_ms() - start);
    hash_ms.push_back(phases.hash_ms);
    create_ms.push_back(phases.create_ms);
    end_ms.push_back(phases.end_ms);
  }
  const double helper = percentile(helper_ms, 0.5), bare = percentile(bare_ms, 0.5);
  const double started = percentile(start_ms, 0.5);
  std::printf("owner-start + owner-stop cycle, median of %d: helper %.1f ms, bare %.1f ms, ratio %.2f (goal <= 1.3)\n",
              rounds, helper, bare, helper / bare);
  std::printf("  helper: owner-start %.1f ms, owner-stop %.1f ms; bare: hash %.1f ms, create %.1f ms, end %.1f ms\n",
              started, helper - started, percentile(hash_ms, 0.5), percentile(create_ms, 0.5), percentile(end_ms, 0.5));
  return 0;
}

bool ping_p99(Client& client, int count, double* p99) {
  std::vector<double> samples;
  std::string answer;
  for (int i = 0; i < count; ++i) {
    const double start = now_ms();
    if (!client.send(http::verb::get, "/ping", "", &answer)) return false;
    samples.push_back(now_ms() - start);
  }
  *p99 = percentile(samples, 0.99);
  return true;
}

// `refused`: the loop's file has another digest, and the digest refusal is its expected answer.
int run_ping(const std::wstring& core, int count, bool refused) {
  Client pinger;
  double quiet = 0, loaded = 0;
  if (!ping_p99(pinger, count, &quiet)) {
    std::fprintf(stderr, "GET /ping failed\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> starts{0}, failures{0};
  std::thread loop([&] {
    Client starter;
    std::string answer;
    const std::string body = json{{"path", narrow(core)}, {"arg", "bench"}}.dump();
    while (!stop) {
      const bool answered = starter.send(http::verb::post, "/start", body, &answer);
      if (answered && (refused ? answer.starts_with("The SHA256 hash") : answer.empty())) {
        ++starts;
      } else {
        ++failures;
        ::Sleep(10);
      }
    }
    starter.send(http::verb::post, "/stop", "", &answer);
  });
  ::Sleep(200);  // the loop's first start is under way
  const bool ok = ping_p99(pinger, count, &loaded);
  stop = true;
  loop.join();
  if (!ok || starts == 0 || failures > 0) {
    std::fprintf(stderr, "ping under load failed: %d v1 starts, %d failed\n", starts.load(), failures.load());
    return 1;
  }
  std::printf("GET /ping p99 of %d: quiet %.2f ms, during a v1 /start loop (%d %s) %.2f ms, ratio %.2f%s\n", count,
              quiet, starts.load(), refused ? "starts refused after hashing" : "starts", loaded, loaded / quiet,
              refused ? "" : " (goal <= 2)");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: owner_start_bench.exe cycles|ping|ping-refused|pings <core> <n>\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const int count = std::max(1, _wtoi(argv[3]));
  if (mode == L"cycles") return run_cycles(argv[2], count);
  if (mode == L"ping") return run_ping(argv[2], count, false);
  if (mode == L"ping-refused") return run_ping(argv[2], count, true);
  if (mode == L"pings") {
    Client pinger;
    double p99 = 0;
    if (!ping_p99(pinger, count, &p99)) return 1;
    std::printf("%.2f\n", p99);
    return 0;
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
