/*
 * Tests ScratchDir with TMPDIR pointed at chosen places by TmpdirOverride. A directory is made
 * under TMPDIR, kept on a second Create, and removed with its files when the object ends. An empty
 * TMPDIR falls back to /tmp, and a TMPDIR naming a missing directory makes Create fail.
 */
#include "fileutil/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fileutil/file_util.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

// Sets TMPDIR for one scope and puts the old value back.
class TmpdirOverride {
 public:
  // The old value is copied before setenv can replace the storage getenv returned. A null value
  // unsets TMPDIR.
  explicit TmpdirOverride(const char* value) {
    const char* old = std::getenv("TMPDIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (value != nullptr) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // An unset variable is put back unset, not as an empty string.
  ~TmpdirOverride() {
    if (had_old_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TmpdirOverride(const TmpdirOverride&) = delete;
  TmpdirOverride& operator=(const TmpdirOverride&) = delete;

 private:
  bool had_old_ = false;
  std::string old_;
};

TEST(ScratchDirTest, MadeUnderTmpdirAndRemovedWithFiles) {
  TempDir base;
  TmpdirOverride tmpdir(base.path().c_str());
  std::string made;
  {
    ScratchDir scratch;
    EXPECT_FALSE(scratch.created());
    EXPECT_EQ(scratch.path(), "");
    ASSERT_TRUE(scratch.Create());
    made = scratch.path();
    // rfind at position 0 is a prefix test: the path starts with the base and a slash.
    EXPECT_EQ(made.rfind(base.path() + "/", 0), 0u) << made;
    EXPECT_NE(made.back(), '/');
    EXPECT_TRUE(exist_dir(made));
    ASSERT_TRUE(scratch.Create());
    EXPECT_EQ(scratch.path(), made);  // the first directory is kept

    uint8_t bytes[3] = {1, 2, 3};
    // Two plain files, the kind Remove deletes one level down.
    ASSERT_TRUE(SaveBufferToFile(made + "/UsbHead.bin", bytes, 3));
    ASSERT_TRUE(SaveBufferToFile(made + "/FlashHead.bin", bytes, 3));
  }
  // Leaving the scope ran the destructor, which removed the files and the directory.
  EXPECT_FALSE(exist_file(made));
}

TEST(ScratchDirTest, DefaultsToTmpAndFailsInMissingBase) {
  {
    // An empty TMPDIR is treated as an unset one.
    TmpdirOverride tmpdir("");
    ScratchDir scratch;
    ASSERT_TRUE(scratch.Create());
    EXPECT_EQ(scratch.path().rfind("/tmp/", 0), 0u) << scratch.path();
  }
  TempDir base;
  TmpdirOverride tmpdir((base.path() + "/missing").c_str());
  ScratchDir scratch;
  // mkdtemp fails under a missing parent, and the object stays uncreated.
  EXPECT_FALSE(scratch.Create());
  EXPECT_FALSE(scratch.created());
}

}  // namespace
