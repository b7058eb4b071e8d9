// File-log behaviour that must hold on every file layer: built natively against
// the in-memory file system and for Windows against the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "log/file_log.h"
#include "log/log_files.h"

namespace helper::testing {
namespace {

constexpr std::uint64_t kLimit = log::FileLogger::kRotateAtBytes;
const std::string kStamp = "2026-03-01T07:05:09.042Z\t";

class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = make_log_files();
    files_->environment().set("ProgramData", files_->program_data());
    logger_ = std::make_unique<log::FileLogger>(files_->system());
  }

  std::unique_ptr<LogFiles> files_;
  std::unique_ptr<log::FileLogger> logger_;
};

TEST_F(FileLogTest, WritesTimestampTabMessageLineAndCreatesTheFolder) {
  logger_->write("[scm] hello");
  logger_->write("second");
  // The clock is never advanced, so both lines carry the same stamp.
  EXPECT_EQ(files_->read("helper.log"), kStamp + "[scm] hello\n" + kStamp + "second\n");
}

TEST_F(FileLogTest, AppendsToAnExistingLogAcrossLoggers) {
  // Written before any line is logged, so the logger meets existing content and must append to it.
  files_->put("helper.log", "old\n");
  logger_->write("new");
  EXPECT_EQ(files_->read("helper.log"), "old\n" + kStamp + "new\n");
}

TEST_F(FileLogTest, FileJustBelowTheLimitGrowsThenRotatesOnTheFollowingLine) {
  // One byte short of the limit: the size is judged before a write, so the next line goes in whole
  // even though it carries the file past the limit.
  const std::string almost_full(kLimit - 1, 'x');
  files_->put("helper.log", almost_full);

  logger_->write("crosses");  // size 1,048,575 before the write: no rotation
  EXPECT_EQ(files_->read("helper.log"), almost_full + kStamp + "crosses\n");
  EXPECT_FALSE(files_->read("helper.log.1"));

  logger_->write("after");  // now above the limit: rotate first
  EXPECT_EQ(files_->read("helper.log.1"), almost_full + kStamp + "crosses\n");
  EXPECT_EQ(files_->read("helper.log"), kStamp + "after\n");
  // One rotation with no earlier .1 leaves nothing to shift into .2.
  EXPECT_FALSE(files_->read("helper.log.2"));
}

struct RotationCase {
  const char* name;
  bool previous_present;
  bool oldest_present;
};

class FileLogRotationTest : public FileLogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(FileLogRotationTest, ShiftsGenerationsAndDropsTheOldest) {
  const RotationCase& c = GetParam();
  const std::string full(kLimit, 'c');
  files_->put("helper.log", full);
  if (c.previous_present) files_->put("helper.log.1", "previous\n");
  if (c.oldest_present) files_->put("helper.log.2", "oldest\n");

  logger_->write("fresh");

  EXPECT_EQ(files_->read("helper.log"), kStamp + "fresh\n");
  EXPECT_EQ(files_->read("helper.log.1"), full);
  if (c.previous_present) {
    EXPECT_EQ(files_->read("helper.log.2"), "previous\n");
  } else {
    // In the CurrentAndOldest case the old .2 is removed and nothing replaces it.
    EXPECT_FALSE(files_->read("helper.log.2")) << "an absent oldest file must stay absent";
  }
}

// Covers each of the four combinations of .1 and .2 being present; the last lambda names the
// instances after their cases.
INSTANTIATE_TEST_SUITE_P(Generations, FileLogRotationTest,
                         ::testing::Values(RotationCase{"OnlyCurrent", false, false},
                                           RotationCase{"CurrentAndPrevious", true, false},
                                           RotationCase{"AllThree", true, true},
                                           RotationCase{"CurrentAndOldest", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLogTest, NoProgramDataMeansNoFileAtAll) {
  // Unset and empty are both tried; the whole file layer must stay empty, not merely the log file.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    files_->environment().set("ProgramData", value);
    logger_->write("nowhere");
    EXPECT_TRUE(files_->program_data_is_empty()) << "ProgramData=" << value.value_or("<unset>");
  }
  // Set again: the next line opens the file.
  files_->environment().set("ProgramData", files_->program_data());
  logger_->write("somewhere");
  EXPECT_EQ(files_->read("helper.log"), kStamp + "somewhere\n");
}

TEST_F(FileLogTest, LinesStampedBefore1970AreDropped) {
  // One tick before the epoch has no stamp, so that line is dropped instead of written.
  files_->clock().set_system_time(os::kFiletimeUnixEpoch - 1);
  logger_->write("too early");
  files_->clock().set_system_time(os::kFiletimeUnixEpoch);
  logger_->write("epoch");
  EXPECT_EQ(files_->read("helper.log"), "1970-01-01T00:00:00.000Z\tepoch\n");
}

TEST_F(FileLogTest, ConcurrentWritersNeverInterleaveAndRotateOnce) {
  // Start close to the limit so that the burst crosses it exactly once.
  files_->put("helper.log", std::string(kLimit - 4096, 'p') + "\n");
  constexpr int kThreads = 8;
  // About 800 lines of roughly 82 bytes each, some 65,000 bytes. That is over the 4,096 left
  // before the limit, yet far below a second full limit after rotating.
  constexpr int kLinesEach = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        logger_->write("writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'a' + t));
      }
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_FALSE(files_->read("helper.log.2")) << "rotated more than once";
  // .1 holds the older lines, so reading it first gives the whole log in write order.
  std::string all = files_->read("helper.log.1").value_or("") + files_->read("helper.log").value_or("");
  std::istringstream lines(all);
  std::string line;
  int counted = 0;
  std::vector<int> next_line(kThreads, 0);
  while (std::getline(lines, line)) {
    // The pre-filled padding ends in a line feed, so it reads as its own line and is skipped by
    // its prefix.
    if (line.rfind(std::string(kLimit - 4096, 'p'), 0) == 0) continue;
    // Every other line must begin with the stamp; a torn or merged line fails here.
    ASSERT_EQ(line.rfind(kStamp, 0), 0u) << line.substr(0, 80);
    std::istringstream fields(line.substr(kStamp.size()));
    std::string word, line_word, padding;
    int writer = -1, index = -1;
    fields >> word >> writer >> line_word >> index >> padding;
    ASSERT_EQ(word, "writer");
    ASSERT_TRUE(writer >= 0 && writer < kThreads);
    // Each writer pads with its own letter, so a line spliced from two writers shows the wrong
    // padding.
    ASSERT_EQ(padding, std::string(40, 'a' + writer)) << "interleaved: " << line.substr(0, 120);
    // Writers may interleave by whole lines, but each one's lines must keep their order.
    EXPECT_EQ(index, next_line[writer]++) << "lines of one writer out of order";
    ++counted;
  }
  EXPECT_EQ(counted, kThreads * kLinesEach);
}

}  // namespace
}  // namespace helper::testing
