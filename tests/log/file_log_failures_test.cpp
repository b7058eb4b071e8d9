// Failures of the file layer, scripted through the fake.
#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_file_system.h"
#include "log/file_log.h"

namespace helper::testing {
namespace {

const std::string kLog = "C:\\ProgramData\\Vantorel\\helper.log";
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
  files_.fail_open(kLog, 0);
  logger_.write("kept");
  EXPECT_EQ(files_.read_file(kLog), kStamp + "kept\n");
}

TEST_F(FileLogFailureTest, UncreatableFolderDropsTheLine) {
  files_.fail_create_directories(os::kErrorAccessDenied);
  logger_.write("lost");
  EXPECT_EQ(files_.file_count(), 0u);
}

TEST_F(FileLogFailureTest, KeepsTheFileOpenBetweenWrites) {
  logger_.write("a");
  logger_.write("b");
  EXPECT_EQ(files_.opens(), 1);
}

TEST_F(FileLogFailureTest, FailedSizeQueryWritesWithoutRotating) {
  files_.put_file(kLog, std::string(log::FileLogger::kRotateAtBytes, 'x'));
  files_.fail_size(os::kErrorInvalidParameter);
  logger_.write("unchecked");
  EXPECT_FALSE(files_.read_file(kLog + ".1"));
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
  EXPECT_EQ(files_.read_file(kLog)->substr(log::FileLogger::kRotateAtBytes), kStamp + "written anyway\n");
}

}  // namespace
}  // namespace helper::testing
