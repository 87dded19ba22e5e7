// Fuzz support: a private working directory for one input of a target that
// runs a whole command. Created under $TMPDIR (or /tmp), entered, and on
// destruction left and removed with everything in it, so inputs cannot see
// each other's files and nothing piles up. Header-only; fuzz targets only.
#ifndef LDRFORGE_FILEUTIL_FUZZ_WORK_DIR_H_
#define LDRFORGE_FILEUTIL_FUZZ_WORK_DIR_H_

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class FuzzWorkDir {
 public:
  FuzzWorkDir() {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) std::abort();
    home_ = cwd.data();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr || chdir(buf.data()) != 0) std::abort();
    path_ = buf.data();
  }
  ~FuzzWorkDir() {
    if (chdir(home_.c_str()) != 0) std::abort();
    nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  FuzzWorkDir(const FuzzWorkDir&) = delete;
  FuzzWorkDir& operator=(const FuzzWorkDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `size` bytes to `name` in the directory; aborts on failure (the
  // harness, not the code under test, would be broken).
  static void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) ||
        std::fclose(f) != 0) {
      std::abort();
    }
  }

 private:
  static int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
  }

  std::string home_;
  std::string path_;
};

#endif  // LDRFORGE_FILEUTIL_FUZZ_WORK_DIR_H_
