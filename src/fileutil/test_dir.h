// Test support: a fresh private directory per test, removed with everything
// in it when the object goes away. Header-only; used by tests alone.
#ifndef LDRFORGE_FILEUTIL_TEST_DIR_H_
#define LDRFORGE_FILEUTIL_TEST_DIR_H_

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TestDir {
 public:
  TestDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string((tmp != nullptr && *tmp != '\0') ? tmp : "/tmp") + "/ldrforge_test.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TestDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to `name` inside the directory; returns the full path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string full = Join(name);
    if (FILE* f = std::fopen(full.c_str(), "wb")) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return full;
  }

 private:
  std::string path_;
};

// Whole content of `path`; empty when it cannot be read.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

#endif  // LDRFORGE_FILEUTIL_TEST_DIR_H_
