// Fuzz target for scan's finding: any input, read in pieces of any size,
// gives finds in input order that do not overlap and lie inside it, each
// checked over exactly its bytes, the same whatever the pieces and whether
// the stored bytes are kept or checked in place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "loader/image_stream.h"
#include "scan/scan_source.h"
#include "scan/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Seen {
  uint64_t offset;
  uint64_t size;
  std::vector<std::string> problems;
  bool operator==(const Seen&) const = default;
};

// True when `f`'s stored bytes, as handed out, are those of `input` there.
bool StoredAsInput(const ScanFind& f, std::span<const uint8_t> input) {
  const auto at = input.begin() + static_cast<long>(f.offset);
  if (f.stored_source != nullptr) {
    std::vector<uint8_t> bytes(f.size);
    return ReadFullAt(*f.stored_source, 0, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size()) &&
           std::equal(bytes.begin(), bytes.end(), at);
  }
  return f.stored.data() != nullptr && f.stored.size() == f.size &&
         std::equal(f.stored.begin(), f.stored.end(), at);
}

// `regions`: the input can be read again where a find lies (a file), so a
// large loader image is checked as it streams past, not held (a pipe).
std::vector<Seen> Finds(std::span<const uint8_t> input, size_t piece, bool keep_stored,
                        bool regions) {
  std::unique_ptr<ScanSource> source = MemoryScanSource(input, piece, regions);
  std::vector<Seen> seen;
  ScanCallbacks callbacks;
  callbacks.keep_stored = keep_stored;
  callbacks.on_find = [&seen, &input, keep_stored](const ScanFind& f) {
    const uint64_t end = seen.empty() ? 0 : seen.back().offset + seen.back().size;
    if (f.offset < end || f.offset + f.size > input.size()) __builtin_trap();
    if (!f.held || !keep_stored) {
      if (!f.stored.empty() || f.stored_source != nullptr) __builtin_trap();
    } else if (!StoredAsInput(f, input)) {
      __builtin_trap();
    }
    seen.push_back({f.offset, f.size, f.examination.problems});
  };
  const ScanOutcome out = ScanInput(*source, callbacks);
  if (out.read_failed || out.bytes != input.size() || out.finds != seen.size()) __builtin_trap();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks the size of the pieces the input arrives in.
  const size_t piece = size_t{data[0]} * 61 + 1;
  const std::span<const uint8_t> input(data + 1, size - 1);
  // The same finds whether the stored bytes are kept or checked in place,
  // and whether large loader images are held or streamed.
  if (Finds(input, piece, true, false) != Finds(input, size, false, true)) __builtin_trap();
  return 0;
}
