// Test support: a private temporary directory and whole-file helpers.
// Header-only; used by tests alone.
#ifndef LDRFORGE_LOADER_TEST_FILES_H_
#define LDRFORGE_LOADER_TEST_FILES_H_

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// mkdtemp directory, removed with everything below it on destruction.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is unset or empty.
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/ldrforge_test.XXXXXX";
    // mkdtemp rewrites the XXXXXX suffix in place, so it needs a writable NUL-terminated buffer
    // rather than the string's storage.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // On failure path_ stays empty, the destructor removes nothing, and operator/ then yields
    // "/name".
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symlink inside the tree is unlinked rather than descended
    // into.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(path.c_str())) {
        // Names are collected and the stream is closed before recursing, so removing children
        // never disturbs an open readdir.
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
          std::string n = e->d_name;
          if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        for (const std::string& n : names) RemoveTree(path + "/" + n);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty vector skips fwrite, since its data() may be null.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs before `ok` is checked, so the file is closed even after a short write, and a
  // failed close also reports failure.
  return std::fclose(f) == 0 && ok;
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Deterministic non-zero filler, different per seed.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The seed is mixed first so nearby seeds start far apart. Each byte is then taken from bits 16
  // to 23 of a linear congruential step.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

#endif  // LDRFORGE_LOADER_TEST_FILES_H_
