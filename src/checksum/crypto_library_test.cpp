/*
 * Tests that a failed load names the library and the missing function, and that the build's table
 * is complete. By reading glibc's LD_DEBUG trace of the tool, they also check that only runs
 * computing a digest open the library. In linked-in builds, the last test and the second half of
 * the first are skipped, since no library is opened there.
 */
#include "checksum/crypto_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/pack_inputs.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

TEST(CryptoLibraryTest, AMissingLibraryOrFunctionIsNamed) {
  CryptoFunctions f;
  std::string why;
  // No system has this soname, so dlopen fails, and the message must still carry the name.
  EXPECT_FALSE(LoadCryptoFunctions("libldrforge-absent.so.9", f, &why));
  EXPECT_NE(why.find("libldrforge-absent.so.9"), std::string::npos) << why;
  EXPECT_EQ(f.md_ctx_new, nullptr);
  // From here on a real library is opened, which a linked-in build never does.
  if (*CryptoSoname() == '\0') GTEST_SKIP() << "the crypto library is linked in";
  // A library that loads but is not the crypto library.
  why.clear();
  EXPECT_FALSE(LoadCryptoFunctions("libc.so.6", f, &why));
  // libc loads, so the failure comes from the first name FindAll asks for, with the soname
  // appended in parentheses.
  EXPECT_EQ(why, "the crypto library lacks OSSL_LIB_CTX_new (libc.so.6)");
  EXPECT_EQ(f.md_ctx_new, nullptr);
}

TEST(CryptoLibraryTest, TheBuildsLibraryHasEveryFunction) {
  std::string why;
  const CryptoFunctions* f = Crypto(&why);
  ASSERT_NE(f, nullptr) << why;
  // `why` starts empty and must stay so when the load succeeded.
  EXPECT_TRUE(why.empty());
  for (bool found :
       {f->lib_ctx_new != nullptr, f->lib_ctx_free != nullptr, f->provider_load != nullptr,
        f->provider_unload != nullptr, f->md_fetch != nullptr, f->md_free != nullptr,
        f->md_ctx_new != nullptr, f->md_ctx_free != nullptr, f->digest_init != nullptr,
        f->digest_update != nullptr, f->digest_final != nullptr}) {
    EXPECT_TRUE(found);
  }
}

// The dynamic loader's own account of the files it opened for a run of the
// tool (glibc's LD_DEBUG, written to standard error).
std::string FilesLoaded(const std::vector<std::string>& args, const std::string& cwd) {
  RunningTool tool = StartTool(args, cwd, ToolPath(), {}, false, {"LD_DEBUG=files"});
  return FinishTool(tool).err;
}

// Runs that compute no digest never load the library; one that does loads
// it then.
TEST(CryptoLibraryTest, LoadedOnlyForADigest) {
  if (*CryptoSoname() == '\0') GTEST_SKIP() << "the crypto library is linked in";
  TempDir dir;
  ASSERT_TRUE(WritePatternedInputs(dir.path(), {{"a.bin", 3000}, {"b.bin", 5000}}));
  const std::string soname = CryptoSoname();
  struct Case {
    std::vector<std::string> args;
    bool digest;
  };
  // The two pack runs differ only in -n. The first must not open the library; the second must.
  const Case cases[] = {
      {{"--version"}, false},
      {{"pack", "-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "b.bin", "-o", "boot.img"},
       false},
      {{"pack", "-c", "-ZQBA", "-v", "1.31", "-n", "-1", "a.bin", "-3", "b.bin", "-o", "ldr.img"},
       true},
      {{"idb", "-n", "a.bin", "b.bin", "-o", "new.img"}, true},
  };
  for (const Case& c : cases) {
    // The label is args[0], plus args[5] when there are more than six arguments. This gives "pack
    // -1", "pack -n", and plain "idb", which has exactly six.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 6 ? " " + c.args[5] : ""));
    std::string loaded = FilesLoaded(c.args, dir.path());
    // Without this check, a run where LD_DEBUG printed nothing would pass every no-digest case.
    ASSERT_NE(loaded.find("file="), std::string::npos) << "no account of the loader";
    EXPECT_EQ(loaded.find("file=" + soname) != std::string::npos, c.digest);
  }
}

}  // namespace
