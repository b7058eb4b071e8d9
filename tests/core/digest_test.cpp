// The digest gate: file_digest, the shared bounded digest, and the held file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/accepted_digest.h"
#include "core/hash_jobs.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

// The standard SHA-256 of zero bytes.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class DigestTest : public CoreTest {};

// These are standard SHA-256 test vectors. The 1,000,000-byte case takes 245 reads, yet the
// largest single read stays at 4096 bytes.
TEST_F(DigestTest, FileDigestIsTheSha256OfTheWholeContentReadIn4096ByteChunks) {
  struct Case {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", kEmptyDigest},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 1,000,000 bytes "a": the standard long test vector, many chunks.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(files.write("C:\\f.bin", c.content));
    auto held = file_digest(files, "C:\\f.bin");
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_EQ((*held)->digest(), c.digest);
    EXPECT_EQ((*held)->path(), "C:\\f.bin");
  }
  EXPECT_EQ(files.largest_read(), 4096u);
}

// Hashing an empty file succeeds. Whether it is accepted depends only on the text comparison with
// context.accepted_digest.
TEST_F(DigestTest, AnEmptyFileIsRefusedUnlessItsDigestIsTheAcceptedOne) {
  EXPECT_TRUE(files.write("C:\\empty.exe", ""));
  auto held = file_digest(files, "C:\\empty.exe");
  ASSERT_TRUE(held);
  EXPECT_FALSE(is_accepted_digest(context, (*held)->digest()));
  context.accepted_digest = kEmptyDigest;
  EXPECT_TRUE(is_accepted_digest(context, (*held)->digest()));
}

// Acceptance is exact text equality, so uppercase, a 63-character prefix and the empty string all
// fail.
TEST_F(DigestTest, OnlyTheExactLowercaseTextMatches) {
  std::string upper = context.accepted_digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(is_accepted_digest(context, upper));
  EXPECT_FALSE(is_accepted_digest(context, context.accepted_digest.substr(0, 63)));
  EXPECT_FALSE(is_accepted_digest(context, ""));
  EXPECT_TRUE(is_accepted_digest(context, sha256_hex(kCoreContent)));
}

// The cases fail on open (missing file or sharing violation) and on a read at offset 4096 with
// code 23. Each keeps the code and its describe_error text, and leaves no lock behind.
TEST_F(DigestTest, FailuresCarryTheOsError) {
  EXPECT_TRUE(files.write("C:\\busy.exe", "x"));
  files.fail_open("C:\\busy.exe", os::kErrorSharingViolation);
  EXPECT_TRUE(files.write("C:\\bad.exe", std::string(10000, 'x')));
  files.fail_read_at("C:\\bad.exe", 4096, 23);
  struct Case {
    const char* path;
    std::uint32_t code;
  } cases[] = {
      {"C:\\missing.exe", os::kErrorFileNotFound}, {"C:\\busy.exe", os::kErrorSharingViolation}, {"C:\\bad.exe", 23}};
  for (const Case& c : cases) {
    auto held = file_digest(files, c.path);
    ASSERT_FALSE(held) << c.path;
    EXPECT_EQ(held.error().code, c.code);
    EXPECT_EQ(held.error().text, os::describe_error(c.code));
    EXPECT_EQ(files.locks(c.path), 0) << "a failed digest lets go of the file";
  }
}

TEST_F(DigestTest, TheHashedFileCannotChangeUntilTheLastHolderLetsGo) {
  auto held = file_digest(files, kCorePath);
  ASSERT_TRUE(held);
  auto write = files.write(kCorePath, "MZ another program");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, os::kErrorSharingViolation);
  EXPECT_FALSE(files.remove(kCorePath));
  ASSERT_TRUE((*held)->final_path());
  EXPECT_EQ(*(*held)->final_path(), kCoreFinalPath);

  HeldExecutablePtr copy = *held;
  held = file_digest(files, "C:\\missing");  // drops the first reference
  EXPECT_FALSE(files.write(kCorePath, "MZ another program")) << "still held by the copy";
  copy.reset();
  EXPECT_TRUE(files.write(kCorePath, "MZ another program"));
}

// A final-path failure does not fail the digest. The error is stored and returned by final_path.
TEST_F(DigestTest, AnUnreadableFinalPathIsKeptAsTheError) {
  files.fail_final_path(kCorePath, os::kErrorAccessDenied);
  HeldExecutablePtr held = held_core();
  ASSERT_FALSE(held->final_path());
  EXPECT_EQ(held->final_path().error().code, os::kErrorAccessDenied);
}

// The hash runs on one thread named w4b-hash. The outcome keeps the file held until it is reset,
// and the lock goes only once the worker has also let go, hence the wait.
TEST_F(DigestTest, BoundedDigestGivesTheDigestAndKeepsTheFileHeld) {
  DigestOutcome outcome = bounded_file_digest(context, kCorePath, 1200ms);
  ASSERT_EQ(outcome.kind, DigestOutcome::Kind::Digest);
  EXPECT_EQ(outcome.digest(), context.accepted_digest);
  EXPECT_EQ(threads.started("w4b-hash"), 1);
  EXPECT_FALSE(files.write(kCorePath, "swapped"));
  outcome = {};
  EXPECT_TRUE(eventually([this] { return files.locks(kCorePath) == 0; }));
}

TEST_F(DigestTest, BoundedDigestFailuresAreIoErrors) {
  EXPECT_EQ(bounded_file_digest(context, "C:\\missing.exe", 1200ms).kind, DigestOutcome::Kind::IoError);
  EXPECT_TRUE(files.write("C:\\locked.exe", "x"));
  files.fail_open("C:\\locked.exe", os::kErrorSharingViolation);
  EXPECT_EQ(bounded_file_digest(context, "C:\\locked.exe", 1200ms).kind, DigestOutcome::Kind::IoError);
  ASSERT_TRUE(eventually([this] { return hash_jobs.running_workers() == 0; }));
  threads.fail("w4b-hash");
  EXPECT_EQ(bounded_file_digest(context, kCorePath, 1200ms).kind, DigestOutcome::Kind::IoError);
  EXPECT_EQ(hash_jobs.running_workers(), 0u);
  EXPECT_EQ(files.opens(kCorePath), 0);
}

// A thread start that throws also ends in IoError, and it removes its job, so the next call is not
// left waiting on a worker that never ran.
TEST_F(DigestTest, AWorkerThatCannotStartLeavesTheJobTableAsItWas) {
  threads.throw_on("w4b-hash");
  EXPECT_EQ(bounded_file_digest(context, kCorePath, 1200ms).kind, DigestOutcome::Kind::IoError);
  EXPECT_EQ(hash_jobs.running_workers(), 0u);
  threads.allow("w4b-hash");
  // No job is left pending for the path: the next call hashes.
  DigestOutcome outcome = bounded_file_digest(context, kCorePath, 1200ms);
  EXPECT_EQ(outcome.kind, DigestOutcome::Kind::Digest);
}

// The second caller waits on the first caller's job, so there is one thread and one open, and both
// outcomes point to the same held file.
TEST_F(DigestTest, ConcurrentCallersForOnePathShareOneWorker) {
  files.stall(kCorePath);
  DigestOutcome first, second;
  std::thread a([&] { first = bounded_file_digest(context, kCorePath, 10s); });
  ASSERT_TRUE(eventually([this] { return files.reads_waiting() == 1; }));
  std::thread b([&] { second = bounded_file_digest(context, kCorePath, 10s); });
  // The second caller joins the stalled job rather than hashing again.
  ASSERT_TRUE(eventually([this] { return hash_jobs.waiting_callers() == 2; }));
  files.release(kCorePath);
  a.join();
  b.join();
  EXPECT_EQ(threads.started("w4b-hash"), 1);
  EXPECT_EQ(files.opens(kCorePath), 1);
  ASSERT_EQ(first.kind, DigestOutcome::Kind::Digest);
  ASSERT_EQ(second.kind, DigestOutcome::Kind::Digest);
  EXPECT_EQ(first.executable, second.executable) << "one held file for both";
}

// The budget runs on the fake clock: 1199 ms is still within it, and 1200 ms ends it with
// DeadlineExceeded. The real sleep gives the caller time to notice the advanced clock before the
// count is checked.
TEST_F(DigestTest, ASlowHashRunsOutTheBudgetAndALaterCallAfterItStartsANewWorker) {
  files.stall(kCorePath);
  DigestOutcome outcome;
  std::thread caller([&] { outcome = bounded_file_digest(context, kCorePath, 1200ms); });
  ASSERT_TRUE(eventually([this] { return files.reads_waiting() == 1 && hash_jobs.waiting_callers() == 1; }));
  clock.advance(1199ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(hash_jobs.waiting_callers(), 1u) << "still within its budget";
  clock.advance(1ms);
  caller.join();
  EXPECT_EQ(outcome.kind, DigestOutcome::Kind::DeadlineExceeded);
  EXPECT_EQ(hash_jobs.running_workers(), 1u) << "the worker is never cancelled";

  // A caller that comes while it still runs joins it with a budget of its own.
  std::thread joiner([&] { outcome = bounded_file_digest(context, kCorePath, 1200ms); });
  ASSERT_TRUE(eventually([this] { return hash_jobs.waiting_callers() == 1; }));
  files.release(kCorePath);
  joiner.join();
  EXPECT_EQ(outcome.kind, DigestOutcome::Kind::Digest);
  EXPECT_EQ(threads.started("w4b-hash"), 1);

  // The result is not kept: the next call hashes again.
  ASSERT_TRUE(eventually([this] { return hash_jobs.running_workers() == 0; }));
  EXPECT_EQ(bounded_file_digest(context, kCorePath, 1200ms).kind, DigestOutcome::Kind::Digest);
  EXPECT_EQ(threads.started("w4b-hash"), 2);
}

// With the read stalled, a zero budget returns DeadlineExceeded at once, and the worker keeps
// running until the read is released.
TEST_F(DigestTest, ABudgetOfZeroNeverWaits) {
  files.stall(kCorePath);
  EXPECT_EQ(bounded_file_digest(context, kCorePath, 0ms).kind, DigestOutcome::Kind::DeadlineExceeded);
  files.release(kCorePath);
  // The abandoned worker lets go of the file when it ends.
  EXPECT_TRUE(eventually([this] { return hash_jobs.running_workers() == 0; }));
  EXPECT_EQ(files.locks(kCorePath), 0);
}

// Jobs are keyed by the exact path text, so a path differing only in letter case starts its own
// worker. That makes two w4b-hash starts.
TEST_F(DigestTest, APathInOtherLetterCaseIsAnotherJob) {
  EXPECT_TRUE(files.write("c:\\vantorel\\CORE.EXE", kCoreContent));
  files.stall(kCorePath);
  DigestOutcome original;
  std::thread a([&] { original = bounded_file_digest(context, kCorePath, 10s); });
  ASSERT_TRUE(eventually([this] { return files.reads_waiting() == 1; }));
  DigestOutcome other_case = bounded_file_digest(context, "c:\\vantorel\\CORE.EXE", 10s);
  EXPECT_EQ(other_case.kind, DigestOutcome::Kind::Digest) << "not held up by the stalled job";
  files.release(kCorePath);
  a.join();
  EXPECT_EQ(original.kind, DigestOutcome::Kind::Digest);
  EXPECT_EQ(threads.started("w4b-hash"), 2);
}

TEST(AcceptedDigestGate, TheBuiltInDigestIsAcceptedForTheFileItNames) {
#if defined(_WIN32)
  // Only the Windows build skips this check.
  GTEST_SKIP() << "the Windows build accepts the sample core: see the Wine tests";
#else
  // Natively the built-in digest is that of this fixed text, so that the real
  // gate can be passed by a file.
  EXPECT_EQ(accepted_digest(), sha256_hex("helper native test core\n"));
#endif
}

}  // namespace
}  // namespace helper::core::testing
