#include "fileutil/file_util.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fileutil/file.h"
#include "fileutil/io_error.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) { return ::Pattern(n, 7, seed, 8); }

TEST(ExistTest, FilesDirectoriesAndLinks) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string file = dir.WriteFile("plain", {1, 2, 3});
  std::string sub = dir.Join("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string dangling = dir.Join("dangling");
  ASSERT_EQ(symlink(dir.Join("nowhere").c_str(), dangling.c_str()), 0);
  std::string dir_link = dir.Join("dir_link");
  ASSERT_EQ(symlink(sub.c_str(), dir_link.c_str()), 0);

  struct Case {
    std::string path;
    bool file;
    bool dir;
  };
  const Case cases[] = {
      {sub, true, true},
      // exist_dir is false only for "does not exist": a regular file, or a
      // path running through one (ENOTDIR), still answers true.
      {file, true, true},
      {file + "/below", false, true},
      {dir.Join("missing"), false, false},
      {"", false, false},
      {dangling, false, false},
      {dir_link, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exist_file(c.path), c.file) << c.path;
    EXPECT_EQ(exist_dir(c.path), c.dir) << c.path;
  }
}

TEST(GetFileSizeTest, SizesAndMissingFile) {
  TempDir dir;
  std::string empty = dir.WriteFile("empty", {});
  std::string some = dir.WriteFile("some", Pattern(1500, 1));
  std::string missing = dir.Join("missing.bin");

  PrintCapture printed;
  EXPECT_EQ(get_file_size(empty), 0);
  EXPECT_EQ(get_file_size(some), 1500);
  EXPECT_EQ(get_file_size(missing), -1);
  EXPECT_EQ(printed.Stop(), "Error:open " + missing + " failed,err=2\n");
}

// A size of 2 GiB or more does not fit the signed 32-bit result; it must not
// wrap into a size callers would trust. Sparse files cost no disk space.
TEST(GetFileSizeTest, TwoGibibytesIsTooLarge) {
  TempDir dir;
  std::string biggest = dir.WriteFile("biggest", {});
  std::string too_big = dir.WriteFile("too big", {});
  ASSERT_EQ(truncate(biggest.c_str(), 0x7FFFFFFF), 0);
  ASSERT_EQ(truncate(too_big.c_str(), 0x80000000LL), 0);

  PrintCapture printed;
  EXPECT_EQ(get_file_size(biggest), 0x7FFFFFFF);
  EXPECT_EQ(get_file_size(too_big), -1);
  EXPECT_EQ(printed.Stop(), "Error:" + too_big + " is too large\n");
}

// A directory opens for reading with fopen; the helpers must still treat it
// as the unreadable file it is.
TEST(GetFileSizeTest, DirectoryIsNoFile) {
  TempDir dir;
  PrintCapture printed;
  EXPECT_EQ(get_file_size(dir.path()), -1);
  EXPECT_EQ(printed.Stop(), "Error:open " + dir.path() + " failed,err=21\n");
}

TEST(SaveBufferToFileTest, WritesAndTruncates) {
  TempDir dir;
  std::vector<uint8_t> data = Pattern(3000, 5);
  std::string path = dir.Join("out.bin");
  PrintCapture printed;
  EXPECT_TRUE(SaveBufferToFile(path, data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(ReadWholeFile(path), data);
  // Length 0 truncates what was there.
  EXPECT_TRUE(SaveBufferToFile(path, data.data(), 0));
  EXPECT_TRUE(exist_file(path));
  EXPECT_TRUE(ReadWholeFile(path).empty());
  EXPECT_EQ(printed.Stop(), "");
}

// A name with a NUL byte is never taken for the shorter name before it,
// which here exists.
TEST(NulByteTest, EveryHelperRefusesTheName) {
  using namespace std::string_literals;
  TempDir dir;
  std::vector<uint8_t> data = Pattern(10, 1);
  std::string real = dir.WriteFile("a.bin", data);
  ASSERT_EQ(mkdir(dir.Join("d").c_str(), 0755), 0);
  std::string nul = real + "\0.new"s;
  PrintCapture printed;
  EXPECT_FALSE(exist_file(nul));
  EXPECT_FALSE(exist_dir(dir.Join("d\0x"s)));
  EXPECT_EQ(get_file_size(nul), -1);
  EXPECT_FALSE(SaveBufferToFile(nul, data.data(), 3));
  EXPECT_FALSE(copy_file(real, nul));
  EXPECT_FALSE(copy_file(nul, dir.Join("b.bin")));
  EXPECT_EQ(remove_file(nul), -1);
  EXPECT_EQ(create_dir(dir.Join("d\0x"s)), -1);
  EXPECT_FALSE(SameFile(real, nul));
  // Taken as the name it would act on: an output so named is an input.
  EXPECT_TRUE(SameFileOrPath(nul, real));
  File f;
  errno = 0;
  EXPECT_FALSE(f.Open(nul, "rb"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(printed.Stop(), "Error:open " + real + " failed,err=22\n");
  EXPECT_EQ(ReadWholeFile(real), data);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.bin", "d"}));
}

TEST(SaveBufferToFileTest, FailuresAreReportedSilently) {
  TempDir dir;
  std::vector<uint8_t> data = Pattern(100, 9);
  PrintCapture printed;
  EXPECT_FALSE(SaveBufferToFile(dir.Join("no such dir/out.bin"), data.data(), 100));
  // /dev/full accepts the open and fails the write-back at close: the data
  // never arrived, so that is no success either.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(SaveBufferToFile("/dev/full", data.data(), 100));
  }
  EXPECT_EQ(printed.Stop(), "");
}

TEST(CopyFileTest, ReplacesWholeDestination) {
  TempDir dir;
  // Longer than one copy chunk, so the loop runs more than once.
  std::vector<uint8_t> data = Pattern(200000, 3);
  std::string src = dir.WriteFile("source file.bin", data);
  std::string dst = dir.WriteFile("old destination.bin", Pattern(300000, 8));
  PrintCapture printed;
  EXPECT_TRUE(copy_file(src, dst));
  EXPECT_EQ(ReadWholeFile(dst), data);
  // A fresh destination, with spaces in the name.
  std::string fresh = dir.Join("a new copy.bin");
  EXPECT_TRUE(copy_file(src, fresh));
  EXPECT_EQ(ReadWholeFile(fresh), data);
  // Empty source empties the destination.
  std::string empty = dir.WriteFile("empty", {});
  EXPECT_TRUE(copy_file(empty, fresh));
  EXPECT_TRUE(exist_file(fresh));
  EXPECT_TRUE(ReadWholeFile(fresh).empty());
  // An unreadable source (here a directory) leaves the destination alone.
  errno = 0;
  EXPECT_FALSE(copy_file(dir.path(), dst));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ReadWholeFile(dst), data);
  EXPECT_EQ(printed.Stop(), "");
}

// A copy that cannot be made whole says so, with the system's reason.
TEST(CopyFileTest, IncompleteCopiesFail) {
  TempDir dir;
  std::string src = dir.WriteFile("src.bin", Pattern(100000, 2));
  struct Case {
    std::string destination;
    int err;
  };
  const Case cases[] = {
      {"/dev/full", ENOSPC},  // the device is always full
      {dir.Join("missing/copy.bin"), ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_FALSE(copy_file(src, c.destination)) << c.destination;
    EXPECT_EQ(errno, c.err) << c.destination;
  }
  errno = 0;
  EXPECT_FALSE(copy_file(dir.Join("none.bin"), dir.Join("copy.bin")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exist_file(dir.Join("copy.bin")));
  // A source that yields fewer bytes than its size (sysfs reports a page).
  const std::string attr = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(attr.c_str(), &st) == 0 && st.st_size > 64) {
    errno = 0;
    EXPECT_FALSE(copy_file(attr, dir.Join("copy.bin")));
    EXPECT_EQ(errno, EIO);
  }
}

TEST(CopyFileTest, OntoItselfLeavesFileUnchanged) {
  TempDir dir;
  std::vector<uint8_t> data = Pattern(5000, 4);
  std::string src = dir.WriteFile("self.bin", data);
  ASSERT_EQ(link(src.c_str(), dir.Join("hard.bin").c_str()), 0);
  for (const std::string& other : {src, dir.path() + "/./self.bin", dir.Join("hard.bin")}) {
    EXPECT_TRUE(copy_file(src, other));
    EXPECT_EQ(ReadWholeFile(src), data) << other;
  }
}

// a.bin with a hard link hard.bin and a symbolic link soft.bin to it,
// b.bin of the same bytes, and a directory sub with a link named link.
class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = dir_.WriteFile("a.bin", {1});
    dir_.WriteFile("b.bin", {1});
    ASSERT_EQ(link(a_.c_str(), dir_.Join("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink("a.bin", dir_.Join("soft.bin").c_str()), 0);
    ASSERT_EQ(mkdir(dir_.Join("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", dir_.Join("link").c_str()), 0);
  }

  TempDir dir_;
  std::string a_;
};

// Same file by device and inode when both exist, else by absolute, normal
// path (an output that is not there yet still matches an input's path).
TEST_F(SameFileTest, OrPathByFilesAndPaths) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {a_, a_, true},
      {a_, dir_.path() + "/./sub/../a.bin", true},
      {a_, dir_.Join("hard.bin"), true},
      {a_, dir_.Join("soft.bin"), true},
      {a_, dir_.Join("b.bin"), false},
      {dir_.Join("new.img"), dir_.path() + "//sub/../new.img", true},  // neither exists
      {dir_.Join("sub/new.img"), dir_.Join("link/new.img"), true},
      {dir_.Join("new.img"), dir_.Join("other.img"), false},
      {dir_.Join("new.img"), a_, false},
      {"", "", false},
      {"", a_, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFileOrPath(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameFileOrPath(c.b, c.a), c.same) << c.b << " " << c.a;
  }
  // Relative paths are taken from the working directory.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  bool relative_a = SameFileOrPath("a.bin", a_);
  bool relative_new = SameFileOrPath("x/../new.img", dir_.Join("new.img"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(relative_a);
  EXPECT_TRUE(relative_new);
}

// Only files that both exist, by device and inode: a link counts as its
// target, a path that names nothing matches nothing, not even itself.
TEST_F(SameFileTest, ExistingFilesOnly) {
  EXPECT_TRUE(SameFile(a_, dir_.path() + "/./a.bin"));
  EXPECT_TRUE(SameFile(a_, dir_.Join("hard.bin")));
  EXPECT_TRUE(SameFile(dir_.Join("soft.bin"), a_));
  EXPECT_FALSE(SameFile(a_, dir_.Join("b.bin")));
  EXPECT_FALSE(SameFile(dir_.Join("new.img"), dir_.Join("new.img")));
  EXPECT_FALSE(SameFile("", ""));
}

// A failure is never reported as 0: a call that failed without setting
// errno (a short fwrite) counts as EIO, and the first failure is kept.
TEST(IoErrorTest, FirstFailureAndNeverZero) {
  errno = 0;
  EXPECT_EQ(LastErrno(), EIO);
  errno = ENOSPC;
  EXPECT_EQ(LastErrno(), ENOSPC);

  FirstErrno err;
  EXPECT_TRUE(err.Note(true));
  EXPECT_EQ(err.value(), 0);
  errno = EACCES;
  EXPECT_FALSE(err.Note(false));
  errno = ENOSPC;
  err.Note(false);
  EXPECT_EQ(err.value(), EACCES);

  TempDir dir;
  std::vector<uint8_t> data = Pattern(100, 9);
  File ok;
  ASSERT_TRUE(ok.Open(dir.Join("ok.bin"), "wb"));
  EXPECT_EQ(WriteAndClose(ok, data.data(), data.size()), 0);
  EXPECT_FALSE(ok.is_open());
  EXPECT_EQ(ReadWholeFile(dir.Join("ok.bin")), data);
  // /dev/full takes the buffered write and fails the flush at close.
  File full;
  if (full.Open("/dev/full", "wb")) {
    EXPECT_EQ(WriteAndClose(full, data.data(), data.size()), ENOSPC);
    EXPECT_FALSE(full.is_open());
  }
}

TEST(CreateAndRemoveTest, Results) {
  TempDir dir;
  std::string sub = dir.Join("sub");
  EXPECT_EQ(create_dir(sub), 0);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  EXPECT_EQ(create_dir(sub), -1);              // exists
  EXPECT_EQ(create_dir(dir.Join("a/b")), -1);  // parent missing

  std::string file = dir.WriteFile("f", {1});
  EXPECT_EQ(remove_file(file), 0);
  EXPECT_FALSE(exist_file(file));
  EXPECT_EQ(remove_file(file), -1);
  EXPECT_EQ(remove_file(sub), 0);  // empty directory
  EXPECT_FALSE(exist_dir(sub));
}

TEST(GetProgramDirTest, IsDirectoryOfTestBinary) {
  char expected[PATH_MAX];
  ASSERT_NE(realpath(TEST_BINARY_DIR, expected), nullptr);
  std::string dir = get_program_dir();
  EXPECT_EQ(dir, expected);
  EXPECT_NE(dir.back(), '/');
}

TEST(GetNowTimeTest, IsLocalTimeNow) {
  time_t before = time(nullptr);
  struct tm now = get_now_time();
  time_t after = time(nullptr);
  time_t back = mktime(&now);
  EXPECT_GE(back, before);
  EXPECT_LE(back, after);
}

}  // namespace
