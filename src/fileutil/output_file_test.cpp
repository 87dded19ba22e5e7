#include "fileutil/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

size_t EntryCount(const std::string& dir) { return ListDir(dir).size(); }

bool WriteAll(OutputFile& out, const std::vector<uint8_t>& bytes) {
  return out.file().Write(bytes.data(), bytes.size());
}

TEST(OutputFileTest, ReplacesOnlyOnCommit) {
  TempDir dir;
  std::string path = dir.WriteFile("out.img", {1, 2, 3});
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(path));
    EXPECT_NE(out.write_path(), path);
    EXPECT_EQ(fs::path(out.write_path()).filename().string().rfind(".out.img.", 0), 0u);
    ASSERT_TRUE(WriteAll(out, {9, 9}));
    EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{1, 2, 3}));
  }  // dropped uncommitted
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(EntryCount(dir.path()), 1u);

  OutputFile out;
  ASSERT_TRUE(out.Open(path));
  ASSERT_TRUE(WriteAll(out, {7}));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{7});
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(OutputFileTest, ModesOfNewAndExistingFiles) {
  TempDir dir;
  mode_t old_mask = umask(027);
  OutputFile fresh;
  ASSERT_TRUE(fresh.Open(dir.Join("new.img")));
  ASSERT_TRUE(fresh.Commit());
  std::string kept = dir.WriteFile("kept.img", {1});
  ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
  OutputFile again;
  ASSERT_TRUE(again.Open(kept));
  ASSERT_TRUE(again.Commit());
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(dir.Join("new.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A chain of relative links ends at the file that is replaced; the links stay.
// A new file only policy replaces the link itself.
TEST(OutputFileTest, LinksFollowedOrReplaced) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Join("sub").c_str(), 0755), 0);
  std::string real = dir.WriteFile("sub/real.img", {1});
  ASSERT_EQ(symlink("real.img", dir.Join("sub/l1").c_str()), 0);
  ASSERT_EQ(symlink("sub/l1", dir.Join("l2").c_str()), 0);
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.Join("l2")));
  ASSERT_TRUE(WriteAll(out, {5, 5}));
  ASSERT_TRUE(out.Commit());
  EXPECT_TRUE(fs::is_symlink(dir.Join("l2")));
  EXPECT_TRUE(fs::is_symlink(dir.Join("sub/l1")));
  EXPECT_EQ(ReadWholeFile(real), (std::vector<uint8_t>{5, 5}));

  OutputFile own;
  ASSERT_TRUE(own.Open(dir.Join("l2"), OutputFile::Policy::kNewFileOnly));
  ASSERT_TRUE(WriteAll(own, {6}));
  ASSERT_TRUE(own.Commit());
  EXPECT_FALSE(fs::is_symlink(dir.Join("l2")));
  EXPECT_EQ(ReadWholeFile(dir.Join("l2")), std::vector<uint8_t>{6});
  EXPECT_EQ(ReadWholeFile(real), (std::vector<uint8_t>{5, 5}));
}

TEST(OutputFileTest, RefusalsGiveTheErrnoOfCreatingTheFile) {
  TempDir dir;
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {"", ENOENT},
      {dir.Join("none/out.img"), ENOENT},
      {dir.path(), EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputFile out;
    errno = 0;
    EXPECT_FALSE(out.Open(c.path));
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_EQ(EntryCount(dir.path()), 0u);
}

TEST(OutputFileTest, DevicesAreWrittenDirectly) {
  OutputFile out;
  ASSERT_TRUE(out.Open("/dev/null"));
  EXPECT_EQ(out.write_path(), "/dev/null");
  ASSERT_TRUE(WriteAll(out, {1, 2}));
  EXPECT_TRUE(out.Commit());
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
