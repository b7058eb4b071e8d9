// The stderr mirror's line rules on byte streams, and its thread.
#include <gtest/gtest.h>

#include "common/utf8.h"
#include "core/stderr_mirror.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

using Lines = std::vector<std::string>;

// Mirrors `bytes` handed out `chunk` bytes per read.
Lines mirror(const std::string& bytes, std::size_t chunk, std::uint32_t read_error = 0) {
  auto pipe = std::make_shared<FakePipe>();
  pipe->write(bytes);
  pipe->set_chunk(chunk);
  pipe->set_read_error(read_error);
  Lines lines;
  auto reader = pipe->reader(pipe);
  // emplace_back copies the bytes of each view into an owned string, so the returned vector holds
  // every line the mirror passed to the sink, in order.
  mirror_stderr(*reader, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(StderrMirror, LineRules) {
  // At 20000 bytes the line is longer than the largest chunk, 8192, so even the widest read
  // delivers it in pieces that the mirror must join.
  const std::string long_line(20000, 'x');
  // Each expected list is exactly what the sink receives. The LF is removed, one CR directly
  // before it is removed, and nothing is delivered from the first line holding invalid UTF-8
  // onward, even lines that come after it.
  struct Case {
    const char* name;
    std::string bytes;
    Lines expected;
  } cases[] = {
      {"CR LF and LF end lines", "a\r\nb\n", {"a", "b"}},
      {"a last line without LF is logged at end of file", "a\nlast", {"a", "last"}},
      {"an empty line is a line", "a\n\nb\n", {"a", "", "b"}},
      {"only one CR goes", "a\r\r\n", {"a\r"}},
      {"a CR elsewhere stays", "a\rb\n\rc\n", {"a\rb", "\rc"}},
      {"a CR at end of file without LF stays", "a\r", {"a\r"}},
      {"a line longer than the buffer is one line", long_line + "\nz\n", {long_line, "z"}},
      {"UTF-8 passes", "caf\xC3\xA9 \xF0\x9F\x98\x80\n", {"caf\xC3\xA9 \xF0\x9F\x98\x80"}},
      {"invalid UTF-8 ends the mirror", "a\nb\xFF\nc\n", {"a"}},
      {"a truncated sequence ends it", "a\n\xE6\x97\nc\n", {"a"}},
      {"an encoded surrogate ends it", "\xED\xA0\x80\nc\n", {}},
      {"an overlong form ends it", "\xC0\xAF\nc\n", {}},
      {"invalid UTF-8 in a last line without LF", "a\n\xFE", {"a"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    // Chunks of 1, 2 and 3 bytes put read boundaries between a CR and its LF and inside multibyte
    // sequences. 8192 hands over all but the long-line case in a single read.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(mirror(c.bytes, chunk), c.expected) << c.name << ", " << chunk << " bytes per read";
    }
  }
}

// With injected read error 109, the complete line "a" is still delivered, but the pending "b" is
// dropped. At end of file the same unterminated "b" would be logged as a last line.
TEST(StderrMirror, AReadErrorEndsItWithoutThePendingLine) { EXPECT_EQ(mirror("a\nb", 8192, 109), Lines{"a"}); }

TEST(Utf8, ValidityIsStrict) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  for (const char* bad : {"\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\xC2", "\xE1\x80", "\xC2\x41"}) {
    // Each rejected string is a single sequence, and PrintToString shows its bytes escaped when it
    // is wrongly accepted.
    EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
  }
}

class StderrMirrorThreadTest : public CoreTest {};

TEST_F(StderrMirrorThreadTest, RunsOnItsOwnThreadUntilThePipeEnds) {
  auto pipe = std::make_shared<FakePipe>();
  // The writer stays open, so the mirror thread blocks on its read instead of seeing end of file
  // at once.
  pipe->hold_open();
  CoreChild child{nullptr, pipe->reader(pipe)};
  start_stderr_mirror(context, child);
  // start_stderr_mirror moves the read end out of the child and into its thread, which leaves the
  // field empty.
  EXPECT_FALSE(child.stderr_read);
  EXPECT_EQ(threads.started("core-stderr-mirror"), 1);
  // "two" is split across two writes, so the thread must hold the partial "t" until the rest and
  // its LF arrive.
  pipe->write("[ipc-out] one\nt");
  pipe->write("wo\n");
  ASSERT_TRUE(eventually([this] { return log.lines().size() == 2; }));
  EXPECT_FALSE(pipe->reader_closed()) << "the core still runs";
  pipe->close_writer();
  // Closing the writer gives the thread end of file, and it then closes the reader itself.
  EXPECT_TRUE(pipe->wait_reader_closed(10s));
  EXPECT_EQ(log.lines(), (Lines{"[ipc-out] one", "two"})) << "lines go to the hub log unchanged";
}

TEST_F(StderrMirrorThreadTest, WithoutAThreadTheLaunchGoesOnAndThePipeIsClosed) {
  // Thread creation under this name now fails, so start_stderr_mirror takes its fallback path.
  threads.fail("core-stderr-mirror");
  auto pipe = std::make_shared<FakePipe>();
  pipe->write("never read\n");
  CoreChild child{nullptr, pipe->reader(pipe)};
  start_stderr_mirror(context, child);
  // Without a thread the read end is closed at once, and the buffered "never read" line never
  // reaches the log.
  EXPECT_TRUE(pipe->reader_closed());
  EXPECT_EQ(log.lines(), Lines{"[ipc-out] [w4b] core stderr mirror thread could not be created; core diagnostics "
                               "will be missing for this launch"});
}

TEST_F(StderrMirrorThreadTest, NothingToDoWithoutAPipe) {
  // A default CoreChild carries no stderr pipe, so there is nothing to mirror, no thread is
  // started and nothing is logged.
  CoreChild child;
  start_stderr_mirror(context, child);
  EXPECT_EQ(threads.started("core-stderr-mirror"), 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace helper::core::testing
