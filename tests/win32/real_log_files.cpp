// The file-log tests against the real Windows file layer, in a fresh folder.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "log/log_files.h"
#include "os/system.h"

namespace helper::testing {
namespace {

namespace fs = std::filesystem;

class RealLogFiles final : public LogFiles {
 public:
  RealLogFiles() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("helper-log-test-" + std::to_string(random()));
    fs::create_directories(root_);
  }
  ~RealLogFiles() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  log::FileLogOs system() override { return {os::real_system().files, environment_, clock_}; }
  FakeEnvironment& environment() override { return environment_; }
  FakeClock& clock() override { return clock_; }
  std::string program_data() override { return root_.string(); }
  void put(const std::string& name, const std::string& content) override {
    fs::create_directories(root_ / "Vantorel");
    std::ofstream(root_ / "Vantorel" / name, std::ios::binary) << content;
  }
  std::optional<std::string> read(const std::string& name) override {
    std::ifstream file(root_ / "Vantorel" / name, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }
  bool program_data_is_empty() override { return fs::is_empty(root_); }

 private:
  fs::path root_;
  FakeEnvironment environment_;
  FakeClock clock_;
};

}  // namespace

std::unique_ptr<LogFiles> make_log_files() { return std::make_unique<RealLogFiles>(); }

}  // namespace helper::testing
