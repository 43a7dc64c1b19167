// ReplaceFile: the schema file is written whole or not at all, and keeps the
// permission bits of the file it replaces.
#include "korvo/schema/file_replace_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvo-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next step reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits.
    return st.st_mode & 07777;
  }
  // Names in the folder, so that a leftover temporary file shows.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(ReplaceFileTest, NewFileGets0644LessTheUmask) {
  // 0644 without the bits of 027 is 0640. The umask belongs to the whole process, so it is put
  // back before an ASSERT can leave the test.
  mode_t old = ::umask(027);
  korvo::Error err = korvo::ReplaceFile(Path("new.json"), "null");
  ::umask(old);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Read(Path("new.json")), "null");
  EXPECT_EQ(Mode(Path("new.json")), 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"new.json"});
}

TEST_F(ReplaceFileTest, ExistingFileKeepsItsModeAndNoOldContent) {
  for (mode_t mode : {0600, 0755, 0444}) {
    SCOPED_TRACE(mode);
    // The old text is far longer than the new one, so any remainder of it would show. With mode
    // 0444 the file itself is not writable; replacing it by rename needs write permission on the
    // folder instead.
    Write(Path("s.json"), std::string(5000, 'x'));
    ASSERT_EQ(::chmod(Path("s.json").c_str(), mode), 0);
    korvo::Error err = korvo::ReplaceFile(Path("s.json"), "[]");
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(Read(Path("s.json")), "[]");
    EXPECT_EQ(Mode(Path("s.json")), mode);
    EXPECT_EQ(Entries(), std::vector<std::string>{"s.json"});
    fs::remove(Path("s.json"));
  }
}

TEST_F(ReplaceFileTest, MissingFolderFailsAndCreatesNothing) {
  std::string path = Path("nope/s.json");
  korvo::Error err = korvo::ReplaceFile(path, "null");
  ASSERT_TRUE(err);
  // The message names the path asked for, not that of a temporary file.
  EXPECT_EQ(err.text(), "create " + path + ": No such file or directory");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ReplaceFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  fs::create_directory(Path("dir.json"));
  Write(Path("dir.json/inner"), "keep");
  korvo::Error err = korvo::ReplaceFile(Path("dir.json"), "null");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("rename " + Path("dir.json") + ": ", 0), 0u) << err.text();
  EXPECT_EQ(Read(Path("dir.json/inner")), "keep");
  EXPECT_EQ(Entries(), std::vector<std::string>{"dir.json"});
}

TEST_F(ReplaceFileTest, SymbolicLinkIsFollowed) {
  Write(Path("real.json"), "old old old");
  // The link's target is relative to the folder of the link, not to the working folder. Renaming
  // over the link itself would turn it into a plain file and leave real.json old.
  fs::create_symlink("real.json", Path("link.json"));
  korvo::Error err = korvo::ReplaceFile(Path("link.json"), "new");
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(fs::is_symlink(Path("link.json")));
  EXPECT_EQ(Read(Path("real.json")), "new");
}

TEST_F(ReplaceFileTest, RelativePathInWorkingFolder) {
  fs::path old = fs::current_path();
  // The path has no folder part, so the temporary file must go to the working folder. That setting
  // is shared by the process and is restored before the first ASSERT.
  fs::current_path(dir_);
  korvo::Error err = korvo::ReplaceFile("rel.json", "x");
  fs::current_path(old);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Read(Path("rel.json")), "x");
  EXPECT_EQ(Entries(), std::vector<std::string>{"rel.json"});
}

}  // namespace
