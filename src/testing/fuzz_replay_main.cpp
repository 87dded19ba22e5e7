// Replays fuzz inputs through a fuzz target's entry point, so that the
// committed corpus runs as an ordinary test in every (sanitizer) build.
// Arguments are files or directories of files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReplayFile(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = TryReadWholeFile(path);
  if (!bytes) {
    std::printf("cannot open %s\n", path.c_str());
    return false;
  }
  // Exactly `size` bytes, so reads past the end are caught by the sanitizer.
  std::vector<uint8_t> exact(*bytes);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    struct stat st;
    if (stat(arg.c_str(), &st) != 0) {
      std::printf("missing %s\n", arg.c_str());
      return 1;
    }
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& name : ListDir(arg)) {
        if (!ReplayFile(arg + "/" + name)) return 1;
        ++count;
      }
    } else {
      if (!ReplayFile(arg)) return 1;
      ++count;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
