// A loader image or an ID block read for comparing: what the examination
// decodes of it, and for an ID block the digests of its plain content.
//
// A loader image in a regular file streams past once (memory does not grow
// with it); anything else is read whole, as `info` reads it. A file whose
// first bytes start no format is not read on.
#ifndef LDRFORGE_COMPARE_COMPARABLE_FILE_H_
#define LDRFORGE_COMPARE_COMPARABLE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "examine/file_examination.h"

struct ComparableFile {
  Examination examination;  // kind kLoader or kIdBlock
  // Loader image: its bytes, blank pages of an interleaved file left out.
  uint64_t image_size = 0;
  // ID block: the block's own bytes and what follows them (a read-back of
  // flash is padded), blank pages left out.
  uint64_t block_size = 0;
  uint64_t padding = 0;
  uint8_t padding_byte = 0;
  // ID block, plain (descrambled): each image's SHA-256 (new format: by
  // number; legacy: FlashData, FlashBoot), and the whole block's.
  std::vector<Sha256Digest> image_sha256;
  Sha256Digest block_sha256{};
};

enum class ReadComparableStatus { kOk, kUnreadable, kUnrecognised };

// Reads the file at `path` into `out`. Otherwise `why` says what is wrong
// with it ("cannot be opened,err=2 (No such file or directory)", "not
// recognised: first bytes ...").
ReadComparableStatus ReadComparable(const std::string& path, ComparableFile& out, std::string* why);

// The same for a file held in `bytes` (used as scratch space).
ReadComparableStatus ComparableFromBytes(std::vector<uint8_t>& bytes, ComparableFile& out,
                                         std::string* why);

#endif  // LDRFORGE_COMPARE_COMPARABLE_FILE_H_
