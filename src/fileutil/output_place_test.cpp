// Where an output can be created, judged without creating it.
#include "fileutil/output_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

TEST(OutputPlaceTest, Table) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "file", {1}));
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("missing/x", (dir / "dangling").c_str()), 0);
  const struct {
    std::string path;
    int err;
  } cases[] = {
      {dir / "new.img", 0},
      {dir / "file", 0},
      {dir / "sub/new.img", 0},
      {dir / "sub", EISDIR},
      {dir / "sub/", EISDIR},
      {dir / "missing/new.img", ENOENT},
      {dir / "missing/deeper/new.img", ENOENT},
      {dir / "file/new.img", ENOTDIR},
      {"", ENOENT},
      {"/", EISDIR},
      // The link's target is the creator's to judge.
      {dir / "dangling", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OutputPlaceErrno(c.path), c.err);
  }
}

}  // namespace
