// Examining a loader image file with memory that does not grow with it.
//
// Why this way: `info` must judge exactly the bytes it reports on, and a
// copy of a 1 GiB image costs 1 GiB. So the header, the tables and the head
// entries' first bytes (all bounded by the format) are read first and kept at
// their offsets in a sparse buffer; then the file is read once from start to
// end, computing the CRC and every entry's digests over the very bytes read,
// keeping the trailer and the few first bytes of entries the checks look at,
// and comparing the bytes read first with what streams past. A file changed
// during the run thus gives the examination of the bytes read (a change that
// lands mid-stream fails the CRC) or, when what was read first changed, a
// failure; never a verdict over bytes no check covered.
#ifndef LDRFORGE_EXAMINE_LOADER_STREAM_H_
#define LDRFORGE_EXAMINE_LOADER_STREAM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "examine/examination.h"
#include "loader/image_buffer.h"
#include "loader/image_stream.h"

// What is held of an image examined as it streamed past.
struct StreamedLoaderImage {
  std::unique_ptr<ImageSource> source;  // the file, for reading it again
  uint32_t size = 0;
  ImageBuffer kept;  // the bytes the examination reads, at their offsets; zeros elsewhere
  std::span<const uint8_t> bytes() const { return {kept.get(), size}; }
};

enum class LoaderStreamStatus {
  kOk,
  kMayBeInterleaved,  // a 2K-interleaved image: examine it whole
  kNoMemory,
  kReadFailed,  // `error` holds errno
  kChanged,     // the file ended early, or bytes read first changed meanwhile
};

// Examines the loader image of `size` bytes (below 4 GiB) in `source` into
// `out`, reading it once. On kOk, `image` holds what ExamineKeptLoader was
// given and the source.
LoaderStreamStatus ExamineLoaderStream(std::unique_ptr<ImageSource> source, uint64_t size,
                                       StreamedLoaderImage& image, Examination& out, int& error);

// The same for the file at `path`, when it is a regular file below 4 GiB
// that starts with a loader image's magic; nothing otherwise (or when it
// cannot be opened: reading it whole tells why).
std::optional<LoaderStreamStatus> ExamineLoaderFile(const std::string& path,
                                                    StreamedLoaderImage& image, Examination& out,
                                                    int& error);

#endif  // LDRFORGE_EXAMINE_LOADER_STREAM_H_
