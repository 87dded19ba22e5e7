/*
 * Tests fill_buffer_from_file against a 40-byte block prefilled with 0xEE. A file that fits must
 * overwrite only its own length. Every failure must print one error line and leave the block as it
 * was. The cases cover regular files, a missing path, a directory, a /proc file, a pipe and
 * sources longer than the block.
 */
#include "fileutil/param_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kCapacity = 40;
using Block = std::array<uint8_t, kCapacity>;

// Every byte 0xEE, a value Bytes never produces for the sizes used here, so any byte the reader
// touched shows up.
Block Defaults() {
  Block b;
  b.fill(0xEE);
  return b;
}

// Byte i holds i + 1, so file content never reads as zero or as the filler.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

TEST(FillBufferFromFileTest, CopiesFileOverDefaults) {
  TempDir dir;
  // Exactly the capacity, part of it, and an empty file: an empty file must succeed and change
  // nothing.
  for (size_t size : {size_t{40}, size_t{10}, size_t{0}}) {
    std::string path = dir.WriteFile("param" + std::to_string(size), Bytes(size));
    Block block = Defaults();
    PrintCapture printed;
    EXPECT_TRUE(fill_buffer_from_file(path, block.data(), kCapacity)) << size;
    EXPECT_EQ(printed.Stop(), "");
    Block expected = Defaults();
    for (size_t i = 0; i < size; ++i) expected[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(block, expected) << size;
  }
}

TEST(FillBufferFromFileTest, FailuresLeaveBufferUnchanged) {
  TempDir dir;
  // 41 bytes, one past the capacity, the smallest size the reader must refuse.
  std::string too_long = dir.WriteFile("param 41.bin", Bytes(41));
  std::string missing = dir.Join("missing.bin");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {too_long, "Error:read " + too_long + "failed,buffer is not enough\n"},
      {missing, "Error:open " + missing + " failed,err=2\n"},
  };
  for (const Case& c : cases) {
    Block block = Defaults();
    PrintCapture printed;
    EXPECT_FALSE(fill_buffer_from_file(c.path, block.data(), kCapacity));
    EXPECT_EQ(printed.Stop(), c.message);
    EXPECT_EQ(block, Defaults()) << c.path;
  }
}

// A directory is no parameter file, whatever its file system reports as its
// size.
TEST(FillBufferFromFileTest, DirectoryFailsToOpen) {
  TempDir dir;
  Block block = Defaults();
  PrintCapture printed;
  EXPECT_FALSE(fill_buffer_from_file(dir.path(), block.data(), kCapacity));
  // 21 is EISDIR's number on Linux; the line has the open wording whichever step met the error.
  EXPECT_EQ(printed.Stop(), "Error:open " + dir.path() + " failed,err=21\n");
  EXPECT_EQ(block, Defaults());
}

// Files whose size no seek tells are read, not taken as empty: a /proc file
// reports 0 bytes, a pipe cannot seek, a device never ends (read up to one
// byte past the block, then refused as too large).
TEST(FillBufferFromFileTest, FilesWithoutASizeAreRead) {
  Block block = Defaults();
  PrintCapture printed;
  // This /proc file reports size 0 yet holds six bytes.
  ASSERT_TRUE(fill_buffer_from_file("/proc/sys/kernel/ostype", block.data(), kCapacity));
  EXPECT_EQ(std::string(block.begin(), block.begin() + 6), "Linux\n");
  // The byte just past the content keeps the filler.
  EXPECT_EQ(block[6], 0xEE);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<uint8_t> ten = Bytes(10);
  ASSERT_EQ(write(fds[1], ten.data(), ten.size()), 10);
  close(fds[1]);
  block = Defaults();
  // The pipe's read end is reached by path, so it is opened like any file. The write end is
  // already closed, so the read meets end of file after ten bytes.
  std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);
  EXPECT_TRUE(fill_buffer_from_file(pipe_path, block.data(), kCapacity));
  close(fds[0]);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 10), ten);
  EXPECT_EQ(block[10], 0xEE);

  // Both give more than 41 bytes: the reader stops one past the block and refuses.
  for (const char* endless : {"/dev/zero", "/proc/self/status"}) {
    block = Defaults();
    EXPECT_FALSE(fill_buffer_from_file(endless, block.data(), kCapacity));
    EXPECT_EQ(block, Defaults());
  }
  // One capture spans the whole test, so the successful reads must have printed nothing.
  EXPECT_EQ(printed.Stop(),
            "Error:read /dev/zerofailed,buffer is not enough\n"
            "Error:read /proc/self/statusfailed,buffer is not enough\n");
}

}  // namespace
