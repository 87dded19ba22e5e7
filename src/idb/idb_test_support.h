// Test support for the ID-block tests: fixture bytes, an independent
// per-sector descrambler, hex text and sparse large files. Header-only; used
// by tests alone.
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

#include "loader/loader_format.h"

// `n` bytes of (i * mul + add) mod 256: no zero runs, so padding shows.
inline std::vector<uint8_t> Pattern(size_t n, unsigned mul, unsigned add) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * mul + add);
  return v;
}

// `bytes` zero-padded to `length`.
inline std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// P_RC4 on every 512-byte piece, a last short piece over its own bytes (the
// loader format's rule, pinned against plain RC4 by its own tests).
inline std::vector<uint8_t> Rc4Sectors(std::vector<uint8_t> bytes) {
  ScrambleEntry(EntryScrambling::kPerBlock, bytes.data(), bytes.size());
  return bytes;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
  if (at > v.size()) return {};
  if (n > v.size() - at) n = v.size() - at;
  return std::vector<uint8_t>(v.begin() + static_cast<long>(at),
                              v.begin() + static_cast<long>(at + n));
}

inline std::string Hex(const std::vector<uint8_t>& v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// A file of `size` bytes that takes no room on disk (reads as zeros).
inline bool MakeSparseFile(const std::string& path, off_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  return truncate(path.c_str(), size) == 0;
}

// Runs `fn` in a child process whose files may not grow beyond `limit`
// bytes (writes past it fail with EFBIG), its standard output going to
// `log`. Returns the child's exit status: 0 when `fn` returned false, 1 when
// true, 3 when the child could not be set up, -1 when it did not exit.
inline int RunWithFileSizeLimit(rlim_t limit, const std::string& log,
                                const std::function<bool()>& fn) {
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
