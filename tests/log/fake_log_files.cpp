/*
 * Backs the LogFiles interface with in-memory fakes. The logger from system() and the test's put
 * and read share one file system, environment and clock, and names are mapped into a fixed folder
 * under C:\ProgramData.
 */
#include "fakes/fake_file_system.h"
#include "log/log_files.h"

namespace helper::testing {
namespace {

class FakeLogFiles final : public LogFiles {
 public:
  log::FileLogOs system() override { return {files_, environment_, clock_}; }
  FakeEnvironment& environment() override { return environment_; }
  FakeClock& clock() override { return clock_; }
  std::string program_data() override { return "C:\\ProgramData"; }
  void put(const std::string& name, const std::string& content) override { files_.put_file(path(name), content); }
  std::optional<std::string> read(const std::string& name) override { return files_.read_file(path(name)); }
  // Counts every file in the fake, not only those in the log folder.
  bool program_data_is_empty() override { return files_.file_count() == 0; }

 private:
  static std::string path(const std::string& name) { return "C:\\ProgramData\\Vantorel\\" + name; }
  FakeFileSystem files_;
  FakeEnvironment environment_;
  FakeClock clock_;
};

}  // namespace

std::unique_ptr<LogFiles> make_log_files() { return std::make_unique<FakeLogFiles>(); }

}  // namespace helper::testing
