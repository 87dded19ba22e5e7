// Fuzz support: a private working directory for one input of a target that
// runs a whole command. Created under $TMPDIR (or /tmp), entered, and on
// destruction left and removed with everything in it, so inputs cannot see
// each other's files and nothing piles up.
#ifndef LDRFORGE_TESTING_FUZZ_WORK_DIR_H_
#define LDRFORGE_TESTING_FUZZ_WORK_DIR_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "testing/temp_dir.h"

class FuzzWorkDir {
 public:
  FuzzWorkDir();
  ~FuzzWorkDir();
  FuzzWorkDir(const FuzzWorkDir&) = delete;
  FuzzWorkDir& operator=(const FuzzWorkDir&) = delete;

  const std::string& path() const { return dir_.path(); }

  // Writes `size` bytes to `name` in the directory; aborts on failure (the
  // harness, not the code under test, would be broken).
  static void WriteFile(const std::string& name, const uint8_t* data, size_t size);

 private:
  static std::string CurrentDir();

  std::string home_;
  TempDir dir_;
};

#endif  // LDRFORGE_TESTING_FUZZ_WORK_DIR_H_
