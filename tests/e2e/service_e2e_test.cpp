// helper.exe of the Windows build as a service under Wine's service control
// manager, driven over HTTP from Linux.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "service_harness.h"
#include "wine_session.h"

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;

// SetUp registers helper.exe under this name for each test, and TearDown deletes it again through
// the harness.
const std::string kService = "VantorelHelperService";
const std::string kWindowsBuild = E2E_WINDOWS_BUILD_DIR;
const std::string kHelperExe = kWindowsBuild + "/helper/src/app/helper.exe";
// The same port is also written out in kPingUrl and in the other URLs below; they must agree.
constexpr std::uint16_t kPort = 47992;
const std::string kPingUrl = "http://127.0.0.1:47992/ping";

// ok means curl exited cleanly and its output held a complete head. If a header name repeats, the
// last value wins.
struct CurlAnswer {
  bool ok = false;
  std::string status_line;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// `curl -i`: status line, headers, blank line, body.
CurlAnswer curl(std::vector<std::string> extra, const std::string& url) {
  // -i puts the response head before the body in stdout. --max-time bounds curl itself, well
  // inside run_command's 30 s bound.
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  CommandResult result = run_command(argv, 30s);
  CurlAnswer answer;
  if (!result.ok()) return answer;
  // The first blank line ends the head: from "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz" the body is
  // "xyz" and the head holds two lines.
  const std::size_t split = result.out.find("\r\n\r\n");
  if (split == std::string::npos) return answer;
  answer.ok = true;
  answer.body = result.out.substr(split + 4);
  std::istringstream head(result.out.substr(0, split));
  std::string line;
  // getline splits only on \n, so the status line keeps its \r until the trim at the end.
  std::getline(head, answer.status_line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value starts at the first non-space after the colon, so "Content-Type: text/plain"
    // stores "text/plain" under "content-type".
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  if (!answer.status_line.empty() && answer.status_line.back() == '\r') answer.status_line.pop_back();
  return answer;
}

// The digest compiled into this helper.exe, from the build's generated source.
std::string accepted_digest() {
  // The first run of 64 lowercase hex characters in the generated source is taken; a missing file
  // or no match gives an empty string.
  std::ifstream source(kWindowsBuild + "/helper/src/core/generated/accepted_digest.cpp");
  std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::smatch match;
  return std::regex_search(text, match, std::regex("[0-9a-f]{64}")) ? match.str() : std::string();
}

// Reads the whole file as bytes; a file that does not exist reads as empty, which logged_since
// treats as an empty earlier log.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A plain loopback socket: a keep-alive client, or a squatter on the port.
class Socket {
 public:
  // If socket fails, fd_ is -1 and connect, listen and send simply fail on it.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connect(std::uint16_t port) { return ::connect(fd_, address(port), sizeof(sockaddr_in)) == 0; }
  // Takes the port over connections of earlier tests in TIME_WAIT, never over a listener.
  bool listen(std::uint16_t port) {
    int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Nothing ever accepts on this socket; the listener only occupies the port, so a small backlog
    // is enough.
    return ::bind(fd_, address(port), sizeof(sockaddr_in)) == 0 && ::listen(fd_, 4) == 0;
  }
  bool send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error rather than a SIGPIPE that would
    // end the test process; a short send counts as failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Reads until `done` says the text is complete, the peer closes, or `bound` passes.
  std::string read(std::chrono::milliseconds bound, const std::function<bool(const std::string&)>& done,
                   bool* closed = nullptr) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // done is asked before any wait, so text that is already complete returns at once.
    while (!done(text)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{fd_, POLLIN, 0};
      // A poll that times out or is interrupted just loops again; the deadline check then ends the
      // wait.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t read = ::recv(fd_, chunk, sizeof chunk, 0);
      // recv gives 0 when the peer closes and a negative value on error; both end the read and set
      // closed.
      if (read <= 0) {
        if (closed != nullptr) *closed = true;
        break;
      }
      text.append(chunk, static_cast<std::size_t>(read));
    }
    return text;
  }

 private:
  // address_ is a member, so the pointer stays valid for the bind or connect call that uses it;
  // each call overwrites it.
  const sockaddr* address(std::uint16_t port) {
    address_ = sockaddr_in{};
    address_.sin_family = AF_INET;
    address_.sin_port = htons(port);
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return reinterpret_cast<const sockaddr*>(&address_);
  }
  int fd_;
  sockaddr_in address_{};
};

class ServiceE2eTest : public ::testing::Test {
 protected:
  // One session serves the whole suite and is started once. A failed start is stored and reported
  // by each test's SetUp instead of here.
  static void SetUpTestSuite() {
    wine_ = new WineSession(E2E_WINEPREFIX);
    std::string error;
    started_ = wine_->start(&error);
    start_error_ = error;
  }
  static void TearDownTestSuite() {
    // The WineSession destructor calls stop.
    delete wine_;  // ends every process of the prefix
    wine_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kHelperExe)) << kHelperExe << " is missing: build the windows preset first";
    ASSERT_TRUE(started_) << start_error_;
    // Each test gets a new harness, so the service is registered again, and TearDown's reset
    // deletes it through the harness destructor.
    services_.emplace(*wine_);
    // The service command is the Windows form of helper.exe's Linux path, as winepath gives it
    // inside the prefix.
    ASSERT_TRUE(services_->create(kService, wine_->windows_path(kHelperExe)));
  }

  void TearDown() override { services_.reset(); }  // stops and deletes the service

  // Where a service's helper.log can be: %ProgramData% is C:\ProgramData on
  // Windows, but Wine 8 gives services the Public profile folder instead.
  std::vector<std::string> log_paths() const {
    return {wine_->program_data_dir() + "/Vantorel/helper.log",
            wine_->prefix() + "/drive_c/users/Public/Vantorel/helper.log"};
  }
  // What both candidate logs hold now, to compare with later.
  std::vector<std::string> read_logs() const {
    std::vector<std::string> texts;
    for (const std::string& path : log_paths()) texts.push_back(read_file(path));
    return texts;
  }
  // The lines added to either log since `before`.
  std::string logged_since(const std::vector<std::string>& before) const {
    std::string added;
    std::vector<std::string> now = read_logs();
    // Each log is compared by length with its own earlier copy, and only bytes past the old size
    // count. If a log shrank, min puts substr at the end, so that log adds nothing.
    for (std::size_t i = 0; i < now.size(); ++i) added += now[i].substr(std::min(before[i].size(), now[i].size()));
    return added;
  }

  // Starts the service and waits for RUNNING.
  bool start_and_wait_running() {
    // If start fails, the && skips the 60 s wait.
    return services_->start(kService) && services_->wait_for_state(kService, ServiceState::Running, 60s);
  }

  static inline WineSession* wine_ = nullptr;
  static inline bool started_ = false;
  static inline std::string start_error_;
  std::optional<ServiceHarness> services_;
};

TEST_F(ServiceE2eTest, AnswersPingOverBothProtocolsAndStopsWithAnIdleConnectionOpen) {
  ASSERT_TRUE(start_and_wait_running());
  // Running is reported only after the bind: the first try connects.
  CurlAnswer ping = curl({}, kPingUrl);
  ASSERT_TRUE(ping.ok) << "no answer right after RUNNING";
  EXPECT_EQ(ping.status_line, "HTTP/1.1 200 OK");
  // The body must be exactly the digest compiled into this build, with no trailing line break.
  EXPECT_EQ(ping.body, accepted_digest());
  EXPECT_EQ(ping.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(ping.headers["x-kestrix-helper-owner-protocol"], "1");
  const std::string epoch_text = ping.headers["x-kestrix-helper-boot-epoch"];
  ASSERT_TRUE(std::regex_match(epoch_text, std::regex("[1-9][0-9]*"))) << epoch_text;
  const std::uint64_t epoch = std::stoull(epoch_text);
  // The epoch must be a positive decimal, a multiple of 4 and below 2^63, and a second ping to the
  // same process must give the same value.
  EXPECT_EQ(epoch % 4, 0u);
  EXPECT_LT(epoch, 1ull << 63);
  EXPECT_EQ(curl({}, kPingUrl).headers["x-kestrix-helper-boot-epoch"], epoch_text) << "one epoch per process";

  CurlAnswer h2 = curl({"--http2-prior-knowledge"}, kPingUrl);
  ASSERT_TRUE(h2.ok);
  // curl prints an HTTP/2 status line without a reason phrase, hence the trailing space.
  EXPECT_EQ(h2.status_line, "HTTP/2 200 ");
  EXPECT_EQ(h2.body, ping.body);
  EXPECT_EQ(h2.headers["x-kestrix-helper-owner-protocol"], "1");
  EXPECT_EQ(h2.headers["x-kestrix-helper-boot-epoch"], epoch_text);

  CurlAnswer logs = curl({}, "http://127.0.0.1:47992/logs");
  EXPECT_EQ(logs.headers["content-type"], "text/plain");
  EXPECT_NE(logs.body.find("[helper] startup marker KX_HELPER_PORT=47992\n"), std::string::npos) << logs.body;

  // An idle keep-alive connection does not hold the stop.
  Socket idle;
  ASSERT_TRUE(idle.connect(kPort));
  ASSERT_TRUE(idle.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Reads until the head and a 64-byte body, the length of the digest, have arrived; the
  // connection then stays open and idle.
  const std::string first = idle.read(10s, [](const std::string& text) {
    const std::size_t head = text.find("\r\n\r\n");
    return head != std::string::npos && text.size() >= head + 4 + 64;
  });
  // rfind at position 0 checks that the text starts with the status.
  ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
  ASSERT_TRUE(services_->stop(kService));
  EXPECT_TRUE(services_->wait_for_state(kService, ServiceState::Stopped, 20s)) << "the idle connection held the stop";
  bool closed = false;
  // done never reports completion, so this returns only when the peer closes or 10 s pass, and
  // closed tells which happened.
  idle.read(
      10s, [](const std::string&) { return false; }, &closed);
  EXPECT_TRUE(closed) << "the idle connection was not closed";
  ServiceStatus stopped = services_->query(kService);
  EXPECT_EQ(stopped.win32_exit_code, 0u);

  // A new process is a new helper run.
  ASSERT_TRUE(start_and_wait_running());
  CurlAnswer again = curl({}, kPingUrl);
  ASSERT_TRUE(again.ok);
  // The restarted process must report an epoch different from the first one.
  EXPECT_NE(again.headers["x-kestrix-helper-boot-epoch"], epoch_text);
}

TEST_F(ServiceE2eTest, ATakenPortEndsInStoppedWithServiceSpecificCode1) {
  Socket squatter;
  // The squatter keeps the port for the whole test, so the helper's own bind must fail.
  ASSERT_TRUE(squatter.listen(kPort)) << "127.0.0.1:47992 is in use on this machine";
  const std::vector<std::string> log_before = read_logs();

  // Wine's StartService fails when the service stops before it reports
  // Running (Windows returns once the process has started); either way the
  // outcome shows in the final status.
  services_->start(kService);
  ServiceStatus status;
  // Polls every 100 ms for up to 60 s. A Stopped state whose Win32 code is still 0 does not end
  // the wait; only Stopped with a nonzero code does.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    status = services_->query(kService);
    if (status.state == ServiceState::Stopped && status.win32_exit_code != 0) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status.state, ServiceState::Stopped);
  EXPECT_EQ(status.win32_exit_code, 1066u);
  EXPECT_EQ(status.service_exit_code, 1u);

  const std::string log = logged_since(log_before);
  // The entry begins with a tab and ends with the OS error text, which is not checked.
  EXPECT_NE(log.find("\t[scm] service body failed: bind 127.0.0.1:47992 failed: "), std::string::npos) << log;
}

TEST_F(ServiceE2eTest, StartedFromAConsoleItPrintsErrorExits1AndWritesNoLog) {
  const std::vector<std::string> log_before = read_logs();
  // Wine's dispatcher gives up after about 10 s (Windows fails at once).
  CommandResult result = wine_->wine({wine_->windows_path(kHelperExe)}, 120s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("(os error 1063)"), std::string::npos) << result.err;
  // Neither candidate log may have grown.
  EXPECT_EQ(logged_since(log_before), "") << "the console path wrote to helper.log";
}

TEST_F(ServiceE2eTest, PipeProbeAtStartAndOnRequest) {
  const std::vector<std::string> log_before = read_logs();
  ASSERT_TRUE(start_and_wait_running());

  // The start-up run writes two lines, "begin" first, without anyone waiting for it.
  const std::regex healthy(
      R"(\{"ok":true,"listener_ok":true,"client_connect_ok":true,"roundtrip_ok":true,"timed_out":false,)"
      R"re("error_layer":null,"error":null,"pipe_name":"\\\\\\\\\.\\\\pipe\\\\VantorelPipeProbe_[0-9]+_([0-9]+)"\})re");
  // healthy matches one whole probe result. The pipe name is matched in its JSON-escaped form,
  // with each backslash doubled, and capture 1 is the run number at its end.
  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls the added log text every 50 ms for up to 20 s until the result line shows up; the begin
  // line must then appear before it.
  while (log.find("[startup-pipe-probe] result ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    log = logged_since(log_before);
  }
  const std::size_t begin = log.find("\t[startup-pipe-probe] begin\n");
  const std::string result_prefix = "\t[startup-pipe-probe] result ";
  const std::size_t result = log.find(result_prefix);
  ASSERT_NE(begin, std::string::npos) << log;
  ASSERT_NE(result, std::string::npos) << log;
  EXPECT_LT(begin, result);
  const std::size_t json_at = result + result_prefix.size();
  // The JSON runs from just after the prefix to the end of that line.
  const std::string startup_json = log.substr(json_at, log.find('\n', json_at) - json_at);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(startup_json, match, healthy)) << startup_json;
  // The start-up run is number 0, so the first request should be run 1.
  EXPECT_EQ(match.str(1), "0") << "the first run of the process";

  CurlAnswer probe = curl({}, "http://127.0.0.1:47992/pipe-probe");
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(probe.headers["content-type"], "application/json");
  ASSERT_TRUE(std::regex_match(probe.body, match, healthy)) << probe.body;
  EXPECT_EQ(match.str(1), "1");

  // Requests at once: a run takes at least one 50 ms poll, so one of two
  // parallel requests finds the other running; busy runs take no number.
  const std::string busy =
      R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,"timed_out":false,)"
      R"("error_layer":"busy","error":"another pipe probe is still running","pipe_name":""})";
  // Runs 0 and 1 have already happened, so each healthy answer must carry the next number starting
  // at 2. A busy reply takes no number and does not advance next_run.
  int next_run = 2;
  bool saw_busy = false;
  // At most 10 rounds; the first round that sees a busy reply ends the loop.
  for (int round = 0; round < 10 && !saw_busy; ++round) {
    // -Z with --parallel-immediate sends both requests at once on separate connections, and -w
    // "\n" ends each body with a line break, giving one line per answer.
    CommandResult both = run_command({"curl", "-sS", "--max-time", "10", "-Z", "--parallel-immediate", "-w", "\\n",
                                      "http://127.0.0.1:47992/pipe-probe", "http://127.0.0.1:47992/pipe-probe"},
                                     30s);
    ASSERT_TRUE(both.ok());
    std::istringstream bodies(both.out);
    std::string body;
    while (std::getline(bodies, body)) {
      if (body == busy) {
        saw_busy = true;
        continue;
      }
      ASSERT_TRUE(std::regex_match(body, match, healthy)) << body;
      EXPECT_EQ(std::stoi(match.str(1)), next_run++) << "no gap in the run numbers";
    }
  }
  EXPECT_TRUE(saw_busy) << "two parallel requests never overlapped";
}

}  // namespace
}  // namespace helper::e2e
