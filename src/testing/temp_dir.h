// Test support: a fresh private directory, removed with everything in it
// when the object goes away.
#ifndef LDRFORGE_TESTING_TEMP_DIR_H_
#define LDRFORGE_TESTING_TEMP_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
 public:
  // Made under $TMPDIR (or /tmp) as `prefix`.XXXXXX.
  explicit TempDir(const std::string& prefix = "ldrforge_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return Join(name); }

  // Writes `bytes` to `name` inside the directory; returns the full path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

#endif  // LDRFORGE_TESTING_TEMP_DIR_H_
