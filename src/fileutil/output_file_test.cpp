#include "fileutil/output_file.h"

#include <fcntl.h>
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
TEST(OutputFileTest, LinksFollowed) {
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
}

// The process's own standard output, by any of its names, is refused before
// anything is opened.
TEST(OutputFileTest, StandardOutputRefused) {
  for (const char* name : {"/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    OutputFile out;
    EXPECT_FALSE(out.Open(name));
    EXPECT_TRUE(out.standard_output());
    OutputPlan plan;
    ASSERT_TRUE(PlanOutput(name, &plan));
    EXPECT_EQ(plan.way, OutputWay::kStandardOutput);
  }
  OutputFile out;
  EXPECT_FALSE(out.Open(""));
  EXPECT_FALSE(out.standard_output());
}

// An output that is a file the run reads is only ever replaced by a
// temporary file: a device is refused, and a directory that takes no new
// file fails the run instead of sending it to an in-place write.
TEST(OutputFileTest, AFileBeingReadIsNeverWrittenOver) {
  struct stat null_st;
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  OutputFile device;
  errno = 0;
  EXPECT_FALSE(device.Open("/dev/null", &null_st));
  EXPECT_EQ(errno, EBUSY);

  TempDir dir;
  std::string path = dir.WriteFile("img", {1, 2});
  ASSERT_EQ(symlink("img", dir.Join("lnk").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.Join("lnk"), &st));
  EXPECT_TRUE(out.replaces());
  ASSERT_TRUE(WriteAll(out, {3}));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{3});
  EXPECT_TRUE(fs::is_symlink(dir.Join("lnk")));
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

// The temporary file cannot be made, for the reason a test sets.
int g_make_temp_errno = 0;
int FailToMakeTemp(char*, int) {
  errno = g_make_temp_errno;
  return -1;
}

// Makes the temporary file but hands back a descriptor open for reading
// only, on which fdopen "w+b" fails.
int MakeReadOnlyTemp(char* templ, int flags) {
  int fd = mkostemp(templ, flags);
  if (fd < 0) return fd;
  close(fd);
  return open(templ, O_RDONLY | O_CLOEXEC);
}

class MakeTempSwap {
 public:
  explicit MakeTempSwap(MakeTempFn make) : previous_(SetMakeTempForTesting(make)) {}
  ~MakeTempSwap() { SetMakeTempForTesting(previous_); }
  MakeTempSwap(const MakeTempSwap&) = delete;
  MakeTempSwap& operator=(const MakeTempSwap&) = delete;

 private:
  MakeTempFn previous_;
};

// Only a directory that forbids new files sends a writable output to an
// in-place write; a full disk, inode table or quota fails with its errno and
// the previous output stays whole (an in-place write would fail half way).
TEST(OutputFileTest, InPlaceOnlyWhereTheDirectoryForbidsNewFiles) {
  const struct {
    int err;
    bool in_place;
  } cases[] = {{EACCES, true},  {EPERM, true},   {EROFS, true},
               {ENOSPC, false}, {EDQUOT, false}, {EMFILE, false}};
  MakeTempSwap swap(FailToMakeTemp);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    std::string path = dir.WriteFile("out.img", {1, 2, 3});
    g_make_temp_errno = c.err;
    OutputFile out;
    errno = 0;
    bool opened = out.Open(path);
    EXPECT_EQ(opened, c.in_place);
    if (c.in_place) {
      EXPECT_EQ(out.write_path(), path);
      ASSERT_TRUE(WriteAll(out, {4}));
      EXPECT_TRUE(out.Commit());
      EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{4});
    } else {
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(EntryCount(dir.path()), 1u);
  }
  // A file being read is not written over.
  {
    TempDir dir;
    std::string path = dir.WriteFile("out.img", {1, 2, 3});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    g_make_temp_errno = EACCES;
    OutputFile out;
    EXPECT_FALSE(out.Open(path, &st));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{1, 2, 3}));
  }
  // A new output has nothing to write in place.
  TempDir dir;
  g_make_temp_errno = EACCES;
  OutputFile out;
  EXPECT_FALSE(out.Open(dir.Join("new.img")));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(EntryCount(dir.path()), 0u);
}

// Every step after the temporary file is made can fail: the stream
// (fdopen), the mode (chmod of a temporary file that went away), the rename
// (a directory now at the output path). Each gives its errno, and neither the
// temporary file nor a change to the output is left.
TEST(OutputFileTest, CommitFailuresLeaveNothing) {
  {
    TempDir dir;
    std::string path = dir.WriteFile("out.img", {1});
    MakeTempSwap swap(MakeReadOnlyTemp);
    OutputFile out;
    errno = 0;
    EXPECT_FALSE(out.Open(path));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{1});
    EXPECT_EQ(EntryCount(dir.path()), 1u);
  }
  {
    TempDir dir;
    std::string path = dir.WriteFile("out.img", {1});
    OutputFile out;
    ASSERT_TRUE(out.Open(path));
    ASSERT_TRUE(WriteAll(out, {2}));
    ASSERT_EQ(unlink(out.write_path().c_str()), 0);
    errno = 0;
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{1});
    EXPECT_EQ(EntryCount(dir.path()), 1u);
  }
  {
    TempDir dir;
    std::string path = dir.Join("out.img");
    OutputFile out;
    ASSERT_TRUE(out.Open(path));
    ASSERT_TRUE(WriteAll(out, {2}));
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    dir.WriteFile("out.img/keep", {3});
    errno = 0;
    EXPECT_FALSE(out.Commit());
    EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(EntryCount(dir.path()), 1u);
  }
}

}  // namespace
