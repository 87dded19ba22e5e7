// Test support for the ID-block tests: the plain files of a legacy block,
// header sectors made plain, and a run under a file size limit.
// Header-only; used by tests alone.
#ifndef LDRFORGE_IDB_IDB_TEST_SUPPORT_H_
#define LDRFORGE_IDB_IDB_TEST_SUPPORT_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "idb/idb_units.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

// The two plain files of a legacy block, as written into a directory.
struct LegacyFiles {
  std::vector<uint8_t> data;
  std::vector<uint8_t> code;
  std::vector<std::string> paths;  // the data's, then the code's
};

// A 100-byte FlashData.bin and a FlashBoot.bin of `code_size` bytes in `dir`.
inline LegacyFiles WriteLegacyFiles(const TempDir& dir, size_t code_size) {
  LegacyFiles f{Pattern(100, 7, 3), Pattern(code_size, 11, 1), {}};
  f.paths = {dir.WriteFile("FlashData.bin", f.data), dir.WriteFile("FlashBoot.bin", f.code)};
  return f;
}

// Sector `sector` of the ID block `idb`, unscrambled as a header sector.
inline std::vector<uint8_t> Unscrambled(const std::vector<uint8_t>& idb, size_t sector) {
  std::vector<uint8_t> s = Slice(idb, sector * kIdbSectorSize, kIdbSectorSize);
  IdbPerSectorRc4(s.data(), s.size());
  return s;
}

// Runs `fn` in a child process whose files may not grow beyond `limit`
// bytes (writes past it fail with EFBIG), its standard output going to
// `log`. Returns the child's exit status: 0 when `fn` returned false, 1 when
// true, 3 when the child could not be set up, -1 when it did not exit. `fn`
// runs without exec, so only a test without other threads may use this; -2
// when there are some.
inline int RunWithFileSizeLimit(rlim_t limit, const std::string& log,
                                const std::function<bool()>& fn) {
  if (!OnlyThread()) return -2;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!std::freopen(log.c_str(), "w", stdout)) _exit(3);
    signal(SIGXFSZ, SIG_IGN);
    rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(3);
    bool ok = fn();
    std::fflush(stdout);
    _exit(ok ? 1 : 0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif  // LDRFORGE_IDB_IDB_TEST_SUPPORT_H_
