// Failures of the file layer, scripted through the fake.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_file_system.h"
#include "log/file_log.h"

namespace helper::testing {
namespace {

const std::string kLog = "C:\\ProgramData\\Vantorel\\helper.log";
// What the fake clock's unchanged starting time formats to, followed by the tab before each
// message.
const std::string kStamp = "2026-03-01T07:05:09.042Z\t";

class FileLogFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { environment_.set("ProgramData", "C:\\ProgramData"); }
  FakeFileSystem files_;
  FakeEnvironment environment_;
  FakeClock clock_;
  log::FileLogger logger_{log::FileLogOs{files_, environment_, clock_}};
};

TEST_F(FileLogFailureTest, UnopenableFileDropsTheLineAndTheNextLineRetries) {
  files_.fail_open(kLog, os::kErrorAccessDenied);
  logger_.write("lost");
  EXPECT_FALSE(files_.read_file(kLog));
  // Zero clears the scripted open failure.
  files_.fail_open(kLog, 0);
  logger_.write("kept");
  // The failed line was dropped, not kept for later: after the failure is cleared, only "kept" is
  // in the file.
  EXPECT_EQ(files_.read_file(kLog), kStamp + "kept\n");
}

TEST_F(FileLogFailureTest, UncreatableFolderDropsTheLine) {
  files_.fail_create_directories(os::kErrorAccessDenied);
  logger_.write("lost");
  // Not even an empty log file is left when the folder cannot be made.
  EXPECT_EQ(files_.file_count(), 0u);
}

TEST_F(FileLogFailureTest, KeepsTheFileOpenBetweenWrites) {
  logger_.write("a");
  logger_.write("b");
  // Two writes, one open: the handle from the first write is reused for the second.
  EXPECT_EQ(files_.opens(), 1);
}

TEST_F(FileLogFailureTest, FailedSizeQueryWritesWithoutRotating) {
  files_.put_file(kLog, std::string(log::FileLogger::kRotateAtBytes, 'x'));
  files_.fail_size(os::kErrorInvalidParameter);
  logger_.write("unchecked");
  EXPECT_FALSE(files_.read_file(kLog + ".1"));
  // The full file is not rotated; it grows by the stamp plus 10 bytes, the nine of "unchecked" and
  // its line feed.
  EXPECT_EQ(files_.read_file(kLog)->size(), log::FileLogger::kRotateAtBytes + kStamp.size() + 10);
}

TEST_F(FileLogFailureTest, FailedDeleteOfTheOldestStillWritesTheLine) {
  files_.put_file(kLog, std::string(log::FileLogger::kRotateAtBytes, 'x'));
  files_.put_file(kLog + ".1", "previous");
  files_.put_file(kLog + ".2", "oldest");
  files_.fail_remove(kLog + ".2", os::kErrorSharingViolation);

  logger_.write("written anyway");

  // Neither rename may replace a surviving file, so nothing moves and the
  // line is appended to the reopened helper.log.
  EXPECT_EQ(files_.read_file(kLog + ".2"), "oldest");
  EXPECT_EQ(files_.read_file(kLog + ".1"), "previous");
  // The old contents stay in front of the new line, so the file was reopened for appending, not
  // truncated.
  EXPECT_EQ(files_.read_file(kLog)->substr(log::FileLogger::kRotateAtBytes), kStamp + "written anyway\n");
}

// Anyone may create folders in ProgramData: a log folder planted there, or a
// link in its place, must never become the place where rotation renames and
// deletes with the service's rights.
TEST(FileLogFolder, IsWrittenOnlyWhenItIsNoLinkAndBelongsToTheServiceOrAdministrators) {
  // The expected reasons give the folder's path and, for a foreign owner, its SID verbatim.
  const std::string folder = "C:\\ProgramData\\Vantorel";
  struct Case {
    const char* name;
    std::optional<os::FolderFacts> planted;
    bool written;
    std::string reason;
  };
  const Case cases[] = {
      {"made by the service", std::nullopt, true, ""},
      {"owned by the service", os::FolderFacts{false, std::string(FakeFileSystem::kOwnSid)}, true, ""},
      {"owned by Administrators", os::FolderFacts{false, std::string(os::kAdministratorsSid)}, true, ""},
      {"owned by a user", os::FolderFacts{false, "S-1-5-21-1-2-3-1001"}, false,
       "the log folder " + folder +
           " belongs to S-1-5-21-1-2-3-1001, neither this service's account nor Administrators"},
      {"a link owned by the service", os::FolderFacts{true, std::string(FakeFileSystem::kOwnSid)}, false,
       "the log folder " + folder + " is a link"},
  };
  // Fresh fakes per case, so a folder planted or a reason said in one case cannot reach the next.
  for (const Case& c : cases) {
    FakeFileSystem files;
    FakeEnvironment environment;
    FakeClock clock;
    environment.set("ProgramData", "C:\\ProgramData");
    // Without a planted folder, the logger creates the folder itself.
    if (c.planted) files.put_folder(folder, *c.planted);
    std::vector<std::string> reasons;
    log::FileLogger logger(log::FileLogOs{files, environment, clock},
                           [&](std::string_view reason) { reasons.emplace_back(reason); });
    logger.write("one");
    // Two writes check that a refusal is reported once, not again for each line.
    logger.write("two");
    EXPECT_EQ(files.read_file(kLog).has_value(), c.written) << c.name;
    if (c.written) {
      EXPECT_TRUE(reasons.empty()) << c.name;
    } else {
      EXPECT_EQ(reasons, std::vector<std::string>{c.reason}) << c.name << ": said once";
      // A refused folder gets no file opened inside it at all.
      EXPECT_EQ(files.opens(), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace helper::testing
