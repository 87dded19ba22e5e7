// Fuzz target: the `idb` command end to end (the ID-block builders from
// files, from a loader image, and the 2K interleave of what they wrote), in
// a private working directory.
//
// Input: one byte of flags, then the input files, each but the last as a
// 16-bit little-endian length and its bytes (a length past the end takes
// what is left); the last file takes the rest.
//   bit 0 -n (new format)   bit 1 -m (SM3)   bit 2 -l (from a loader image)
//   bit 3 -2 (interleave)   bits 4-5: number of files - 1
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands.h"
#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "testing/fuzz_work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// `count` input files from the bytes after the flags: each but the last
// prefixed with its 16-bit length, the last taking the rest.
std::vector<std::vector<uint8_t>> SplitFiles(const uint8_t* data, size_t size, size_t count) {
  size_t at = 1;
  std::vector<std::vector<uint8_t>> files;
  for (size_t i = 0; i < count; ++i) {
    size_t n = size - at;
    if (i + 1 < count && n >= 2) {
      n = std::min<size_t>(GetLe16(data + at), n - 2);
      at += 2;
    } else if (i + 1 < count) {
      n = 0;
    }
    files.emplace_back(data + at, data + at + n);
    at += n;
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t flags = data[0];
  const size_t count = ((flags >> 4) & 3) + 1;
  const bool from_loader = (flags & 4) != 0;
  std::vector<std::vector<uint8_t>> files = SplitFiles(data, size, count);
  // A loader image with a mended trailer reaches the tables instead of
  // stopping at the CRC check.
  if (from_loader && files[0].size() >= 4) {
    std::vector<uint8_t>& img = files[0];
    uint32_t body = static_cast<uint32_t>(img.size() - 4);
    PutLe32(img.data() + body, CRC_32(img.data(), body));
  }

  FuzzWorkDir work;
  std::vector<std::string> args = {"idb"};
  if (flags & 1) args.push_back("-n");
  if (flags & 2) args.push_back("-m");
  if (from_loader) args.push_back("-l");
  if (flags & 8) args.push_back("-2");
  args.push_back("-o");
  args.push_back("out.img");
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = "in" + std::to_string(i) + ".bin";
    FuzzWorkDir::WriteFile(name, files[i].data(), files[i].size());
    args.push_back(name);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (RunIdb(static_cast<int>(args.size()), argv.data()) == kIdbOk) {
    // Success leaves an ID block of whole sectors; interleaved, of whole
    // page pairs.
    struct stat st;
    if (stat("out.img", &st) != 0 || st.st_size % ((flags & 8) != 0 ? 4096 : 512) != 0) {
      std::abort();
    }
  }
  return 0;
}
