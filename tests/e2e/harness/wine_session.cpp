/*
 * Wraps one Wine prefix: starting and stopping its wineserver with the project's wineserver-ctl
 * script, running programs in it with wine-exec, converting paths with winepath, and finding its
 * processes by scanning /proc. start sets started_ even when it fails, and stop, which the
 * destructor also calls, runs the stop script only while started_ is set. A second stop therefore
 * does nothing, and a failed start is still cleaned up.
 */
#include "wine_session.h"

#include <dirent.h>

#include <fstream>
#include <iterator>

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;

// E2E_PROJECT_ROOT must be a string literal, since it is joined to "/scripts" by literal
// concatenation.
const std::string kScripts = E2E_PROJECT_ROOT "/scripts";

// winepath ends its output with a line break; dropping every trailing \n and \r leaves the bare
// path, and empty output stays empty.
std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

WineSession::WineSession(std::string prefix) : prefix_(std::move(prefix)) {}

WineSession::~WineSession() { stop(); }

bool WineSession::start(std::string* error) {
  CommandResult started = run_command({kScripts + "/wineserver-ctl", "--prefix", prefix_, "start"}, 120s);
  started_ = true;  // stop() must clean up whatever came up
  if (!started.ok() && error != nullptr) *error = "wineserver-ctl start failed: " + started.err;
  return started.ok();
}

void WineSession::stop() {
  if (!started_) return;
  run_command({kScripts + "/wineserver-ctl", "--prefix", prefix_, "stop"}, 60s);
  started_ = false;
}

CommandResult WineSession::wine(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
  std::vector<std::string> argv = {kScripts + "/wine-exec", "--prefix", prefix_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, timeout);
}

std::string WineSession::windows_path(const std::string& unix_path) const {
  // WINEDEBUG=-all silences Wine's debug channels. Only stdout is used, so a failed conversion
  // gives an empty string.
  return trim_line_end(
      run_command({"env", "WINEPREFIX=" + prefix_, "WINEDEBUG=-all", "winepath", "-w", unix_path}, 60s).out);
}

std::string WineSession::program_data_dir() const { return prefix_ + "/drive_c/ProgramData"; }

std::vector<int> WineSession::processes() const {
  std::vector<int> found;
  const std::string marker = "WINEPREFIX=" + prefix_;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    // Only entries whose whole name parses as a positive number are processes; strtol must reach
    // the end of the name, so entries such as self are skipped.
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    // environ holds NUL-separated NAME=VALUE entries. A process that cannot be read or has already
    // ended reads as empty and matches nothing.
    std::ifstream environ(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while ((at = content.find(marker, at)) != std::string::npos) {
      // The marker has to be a whole entry: with prefix /p, an entry WINEPREFIX=/p2 contains the
      // marker but fails ends_entry, so it is not counted.
      bool starts_entry = at == 0 || content[at - 1] == '\0';
      bool ends_entry = at + marker.size() == content.size() || content[at + marker.size()] == '\0';
      if (starts_entry && ends_entry) {
        found.push_back(static_cast<int>(pid));
        break;
      }
      at += marker.size();
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace helper::e2e
