#pragma once
// A log folder for the file-log tests: in memory natively, real files under Wine.

#include <memory>
#include <optional>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "log/file_log.h"

namespace helper::testing {

class LogFiles {
 public:
  virtual ~LogFiles() = default;
  virtual log::FileLogOs system() = 0;
  virtual FakeEnvironment& environment() = 0;
  virtual FakeClock& clock() = 0;
  // ProgramData as the logger will see it (points at a fresh folder).
  virtual std::string program_data() = 0;
  // Files inside ProgramData\Vantorel.
  virtual void put(const std::string& name, const std::string& content) = 0;
  virtual std::optional<std::string> read(const std::string& name) = 0;
  // Whether anything at all exists under ProgramData.
  virtual bool program_data_is_empty() = 0;
};

// Defined once per test binary: the fake file system or the real one.
std::unique_ptr<LogFiles> make_log_files();

}  // namespace helper::testing
