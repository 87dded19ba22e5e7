// Where scan reads from: a regular file of any size (sparse ones included), a
// block device, or a pipe, each read once from start to end.
#ifndef LDRFORGE_SCAN_SCAN_SOURCE_H_
#define LDRFORGE_SCAN_SCAN_SOURCE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "loader/image_stream.h"

class ScanSource {
 public:
  virtual ~ScanSource() = default;
  // Up to `n` bytes from where the last read ended: the count, 0 at the end,
  // -1 with errno set on a failure.
  virtual ssize_t Read(uint8_t* buf, size_t n) = 0;
  // The offset of the next byte Read gives.
  virtual uint64_t position() const = 0;
  // Moves on to `offset` (not before position()) without handing out the
  // bytes between. False with errno set on a failure.
  virtual bool SkipTo(uint64_t offset) = 0;
  // Where data goes on when the bytes from position() on are a hole of a
  // sparse file (all zeros, not stored): position() itself otherwise.
  virtual uint64_t DataFrom() { return position(); }
  // The length, when known before reading (files and devices).
  virtual std::optional<uint64_t> size() const { return std::nullopt; }
  // The bytes from `offset` on, to be read at any place and more than once:
  // files and devices; null for a pipe.
  virtual std::unique_ptr<ImageSource> Region(uint64_t /*offset*/) { return nullptr; }
};

// Opens `path` read-only; "-" is standard input. Null with errno set when
// it cannot be opened.
std::unique_ptr<ScanSource> OpenScanSource(const std::string& path);

// Bytes in memory, handed out at most `piece` at a time (tests and fuzzing):
// with `regions`, of known length and read again where asked, as a file is;
// without, read once with no length, as a pipe is.
std::unique_ptr<ScanSource> MemoryScanSource(std::span<const uint8_t> bytes, size_t piece,
                                             bool regions = true);

#endif  // LDRFORGE_SCAN_SCAN_SOURCE_H_
