// The Win32 file layer against real Windows behaviour (run under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "os/system.h"

namespace helper::os {
namespace {

namespace fs = std::filesystem;

// Each test gets its own randomly named folder under the temp directory, removed with its contents
// afterwards. SetUp does not create it, so tests that need it call create_directories first.
class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random suffix makes it unlikely that a folder left behind by an earlier run is reused.
    root_ = fs::temp_directory_path() / ("helper-fs-test-" + std::to_string(random()));
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when the folder was never created or
    // cannot be fully removed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string path(const char* name) const { return (root_ / name).string(); }

  FileSystem& files_ = real_system().files;
  fs::path root_;
};

// The second call on a folder that already exists must succeed as well.
TEST_F(Win32FileSystemTest, CreatesMissingParentsAndAcceptsExistingFolders) {
  const std::string nested = (root_ / "a" / "b" / "c").string();
  ASSERT_TRUE(files_.create_directories(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(files_.create_directories(nested));
}

// Two four-byte writes give a size of 8. A second handle must then see both writes, and removal
// must work while the append handle is still open.
TEST_F(Win32FileSystemTest, AppendFileLetsOthersReadWriteAndDeleteIt) {
  ASSERT_TRUE(files_.create_directories(root_.string()));
  auto file = files_.open_append_shared(path("helper.log"));
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE((*file)->write_all("one\n"));
  ASSERT_TRUE((*file)->write_all("two\n"));
  EXPECT_EQ(*(*file)->size(), 8u);

  // The reader asks for read, write and delete sharing, so this open succeeds only if the log's
  // own handle shares read and write.
  HANDLE reader = ::CreateFileW(fs::path(path("helper.log")).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << "a reader must be able to open the log while it is written";
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(::ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "one\ntwo\n");
  ::CloseHandle(reader);

  EXPECT_TRUE(files_.remove_file(path("helper.log"))) << "delete sharing must allow removal while open";
}

// A missing parent folder must give the path-not-found code, with its number in the text. Removing
// an absent file may report either the file-not-found or the path-not-found code.
TEST_F(Win32FileSystemTest, ErrorsCarryTheCodeAndItsText) {
  auto missing_folder = files_.open_append_shared((root_ / "missing" / "helper.log").string());
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().code, kErrorPathNotFound);
  EXPECT_NE(missing_folder.error().text.find(" (os error 3)"), std::string::npos) << missing_folder.error().text;

  auto removed = files_.remove_file(path("absent"));
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().code == kErrorFileNotFound || removed.error().code == kErrorPathNotFound);
}

TEST_F(Win32FileSystemTest, RenameNeverReplacesAnExistingTarget) {
  ASSERT_TRUE(files_.create_directories(root_.string()));
  { ASSERT_TRUE(files_.open_append_shared(path("a"))); }
  { ASSERT_TRUE(files_.open_append_shared(path("b"))); }
  // Renaming onto b, which exists, must fail with already-exists and leave a in place; renaming to
  // the unused name c then succeeds.
  auto renamed = files_.rename_file(path("a"), path("b"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, kErrorAlreadyExists);
  EXPECT_TRUE(files_.rename_file(path("a"), path("c")));
  EXPECT_TRUE(files_.file_exists(path("c")));
  EXPECT_FALSE(files_.file_exists(path("a")));
}

// inspect_folder's result has two layers: the outer one holds an error, and the inner one is empty
// when the folder does not exist, as the last check shows.
TEST_F(Win32FileSystemTest, AFolderItMadeIsNoLinkAndBelongsToThisProcesssAccount) {
  ASSERT_TRUE(files_.create_directories(root_.string()));
  auto facts = files_.inspect_folder(root_.string());
  ASSERT_TRUE(facts) << facts.error().text;
  ASSERT_TRUE(*facts);
  EXPECT_FALSE((*facts)->is_link);
  auto own = files_.own_account_sid();
  ASSERT_TRUE(own) << own.error().text;
  // Windows: the creator (SYSTEM for the service). Wine: its one user for everything.
  EXPECT_EQ((*facts)->owner_sid, *own);
  auto missing = files_.inspect_folder(path("missing"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Runs only when the build defines PLANTED_LOG_LINK_FOLDER and that folder exists. The folder
// itself must not be seen as a link, while its "Vantorel" entry must be.
TEST(Win32LogLinks, ALinkInThePlaceOfTheLogFolderIsSeenAsOne) {
#ifdef PLANTED_LOG_LINK_FOLDER
  const std::string folder = PLANTED_LOG_LINK_FOLDER;
#else
  const std::string folder;
#endif
  if (folder.empty() || !fs::exists(folder)) GTEST_SKIP() << "no link planted for this run";
  FileSystem& files = real_system().files;
  auto plain = files.inspect_folder(folder);
  ASSERT_TRUE(plain && *plain);
  EXPECT_FALSE((*plain)->is_link);
  auto link = files.inspect_folder(folder + "\\Vantorel");
  ASSERT_TRUE(link) << link.error().text;
  ASSERT_TRUE(*link);
  EXPECT_TRUE((*link)->is_link);
}

}  // namespace
}  // namespace helper::os
