// New-format ID block: a head (header with magic "ZQNS", image table, header
// digest) followed by up to four images, each zero-padded to whole blocks.
//
// Header, the first 512 bytes of the head (little-endian):
//   0x000  4   magic "ZQNS"
//   0x008  u16 header constant 384
//   0x00A  u16 image count N (0..4)
//   0x00C  u32 hash mode: 1 SHA-256, 3 SM3
//   0x030  40  boot0 parameter words (10 x u32)
//   0x058  32  boot1 parameter words (8 x u32)
//   0x078  4 x 88 image table; entries N..3 stay zero
// Image-table entry (88 bytes):
//   +0x00 u16 image offset, in sectors from the start of the ID block
//   +0x02 u16 image sector count
//   +0x04 u32 load address (0xFFFFFFFF without loader parameter words)
//   +0x08 u32 flag (0 without loader parameter words)
//   +0x0C u32 image number i + 1
//   +0x18 32  digest of the padded image (all zero for an empty image)
// Head: header, zeros, 32-byte digest of bytes 0x000-0x5FF at 0x600, zeros
// up to 2048 bytes; the keep-key head adds 2048 zero bytes (a slot for a
// second key), so its images start at sector 8 instead of 4.
#ifndef LDRFORGE_IDB_NEW_IDB_H_
#define LDRFORGE_IDB_NEW_IDB_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "checksum/digest.h"
#include "fileutil/lines.h"
#include "idb/param_words.h"

class OutputFile;

constexpr char kNewIdbMagic[] = "ZQNS";  // at kNewIdbMagicOffset, no terminator
constexpr uint32_t kNewIdbMagicSize = 4;
constexpr uint32_t kNewIdbMaxImages = 4;
constexpr uint32_t kNewIdbHeaderSize = 512;
constexpr uint32_t kNewIdbHeadSize = 2048;
constexpr uint32_t kNewIdbKeepKeyHeadSize = 4096;
constexpr uint32_t kNewIdbHeaderConstant = 384;
constexpr uint32_t kNewIdbMagicOffset = 0x000;
constexpr uint32_t kNewIdbHeaderConstantOffset = 0x008;
constexpr uint32_t kNewIdbImageCountOffset = 0x00A;
constexpr uint32_t kNewIdbHashModeOffset = 0x00C;
constexpr uint32_t kNewIdbBoot0Offset = 0x030;
constexpr uint32_t kNewIdbBoot0Words = kBoot0ParamWords;
constexpr uint32_t kNewIdbBoot1Offset = 0x058;
constexpr uint32_t kNewIdbBoot1Words = kBoot1ParamWords;
constexpr uint32_t kNewIdbDigestSize = 32;
constexpr uint32_t kNewIdbHashSha256 = 1;
constexpr uint32_t kNewIdbHashSm3 = 3;
constexpr uint32_t kNewIdbTableOffset = 0x078;
constexpr uint32_t kNewIdbEntrySize = 88;
constexpr uint32_t kNewIdbEntryOffsetField = 0x00;
constexpr uint32_t kNewIdbEntrySectorsField = 0x02;
constexpr uint32_t kNewIdbEntryLoadField = 0x04;
constexpr uint32_t kNewIdbEntryFlagField = 0x08;
constexpr uint32_t kNewIdbEntryNumberField = 0x0C;
constexpr uint32_t kNewIdbEntryDigestOffset = 0x18;
constexpr uint32_t kNewIdbHeadDigestOffset = 0x600;

// The header of one head, filled image by image, and the head built from
// it: shared by the head files, the heads built in memory and the complete
// blocks. `boot0` points to 10 words and `boot1` to 8, or null for zeros.
class NewIdbHeadBuilder {
 public:
  NewIdbHeadBuilder(size_t count, bool sm3, bool keep_key, const uint32_t* boot0,
                    const uint32_t* boot1);

  uint32_t head_sectors() const;

  // False, with the reason (naming `path`) in `why`, when an image of
  // `sectors` at the next offset would not fit the 16-bit offset and count
  // fields.
  bool Fits(const std::string& path, uint32_t sectors, std::string* why) const;

  // Fills table entry `i` for an image of `sectors` at the next offset:
  // load address and flag from pair i of `loader_param` (null: the
  // defaults), the digest of `padded` (sectors x 512 bytes). False, with
  // the reason in `why`, when the digest cannot be computed.
  // REQUIRES: i < 4, Fits(..., sectors).
  bool AddImage(uint32_t i, uint32_t sectors, const uint32_t* loader_param, const uint8_t* padded,
                std::string* why);

  // The same with the image's `length` bytes (at most sectors x 512) coming
  // from `read` in pieces, zeros after them: memory does not grow with the
  // image. False, with the reason in `why`, when the digest failed or
  // `read` did (which puts its reason in the `why` it is given).
  bool AddImageRead(uint32_t i, uint32_t sectors, const uint32_t* loader_param, uint32_t length,
                    const std::function<bool(uint8_t* buf, uint32_t n, std::string* why)>& read,
                    std::string* why);

  // The same with the image's digest already known (all zero for an
  // empty image), as a head is rebuilt to check one.
  void AddImageDigest(uint32_t i, uint32_t sectors, const uint32_t* loader_param,
                      const std::array<uint8_t, kNewIdbDigestSize>& digest);

  // The whole head: header, header digest at 0x600, zeros. False, with the
  // reason in `why`, when the digest cannot be computed.
  bool Head(std::vector<uint8_t>& head, std::string* why) const;

 private:
  // Table entry `i` but its digest; returns the entry.
  uint8_t* FillEntry(uint32_t i, uint32_t sectors, const uint32_t* loader_param);

  std::array<uint8_t, kNewIdbHeaderSize> header_{};
  bool sm3_;
  uint32_t head_size_;
  uint32_t next_offset_;
};

// The digest of one image of a head fed in pieces, so that no image is held
// whole: its bytes, then zeros up to its whole sectors.
class NewIdbImageDigest {
 public:
  explicit NewIdbImageDigest(bool sm3);
  void Feed(const uint8_t* data, uint64_t n);
  // Pads what was fed to `sectors` and writes the digest to `out`, which an
  // empty image leaves untouched (its field stays zero). False, with the
  // reason in `why`, when the digest cannot be computed.
  bool Finish(uint32_t sectors, std::array<uint8_t, kNewIdbDigestSize>& out, std::string* why);

 private:
  DigestContext context_;
  bool sm3_;
  uint64_t fed_ = 0;
};

// The head describing `files` (at most four, in order), built in memory
// into `head`: the arguments as for CreateNewIDB below. False with why in
// `said` (an input that cannot be sized or read whole, an image too large, a
// digest that cannot be computed).
bool BuildNewIdbHead(const std::vector<std::string>& files, bool sm3, bool keep_key,
                     const uint32_t* boot0_param, const uint32_t* boot1_param,
                     const uint32_t* loader_param, std::vector<uint8_t>& head, Lines& said);

// Writes the head describing `files` (at most four, in order) to `out`.
// `boot0_param` points to 10 words and `boot1_param` to 8, both required;
// `loader_param` to 4 (load address, flag) pairs, or null for the defaults
// (0xFFFFFFFF, 0): the blocks of ParamWords (param_words.h). `sm3` selects
// SM3 over SHA-256; `keep_key` the 4096-byte head. False with why in
// `said`; no head file is left behind then. For callers of the library: the
// packer builds its heads in memory (BuildNewIdbHead) and writes no head
// file.
bool CreateNewIDB(std::vector<std::string>& files, bool sm3, bool keep_key,
                  const uint32_t* boot0_param, const uint32_t* boot1_param,
                  const uint32_t* loader_param, std::string out, Lines& said);
// The same, printing the lines.
bool CreateNewIDB(std::vector<std::string>& files, bool sm3, bool keep_key,
                  const uint32_t* boot0_param, const uint32_t* boot1_param,
                  const uint32_t* loader_param, std::string out);

// Writes a complete new-format ID block (2048-byte head, zero parameter
// words) for `files` (at most four) to `out_path`, which is replaced only by
// a complete block. Prints its lines; false when it failed.
bool create_nidb_from_files(std::vector<std::string>& files, std::string out_path, bool sm3);

// The same, leaving the block closed but uncommitted in `out` (opened here on
// `out_path`) for the caller to finish, commit and announce, and adding its
// lines to `said` instead of printing them (false: the last tells why).
bool create_nidb_from_files(std::vector<std::string>& files, std::string out_path, bool sm3,
                            OutputFile& out, Lines& said);

#endif  // LDRFORGE_IDB_NEW_IDB_H_
