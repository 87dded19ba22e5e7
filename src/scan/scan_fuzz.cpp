// Fuzz target for scan's finding: any input, read in pieces of any size,
// gives finds in input order that do not overlap and lie inside it, each
// checked over exactly its bytes, the same whatever the pieces and whether
// the stored bytes are kept or checked in place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/scan_source.h"
#include "scan/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Seen {
  uint64_t offset;
  uint64_t size;
  size_t problems;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Finds(std::span<const uint8_t> input, size_t piece, bool keep_stored) {
  std::unique_ptr<ScanSource> source = MemoryScanSource(input, piece);
  std::vector<Seen> seen;
  ScanCallbacks callbacks;
  callbacks.keep_stored = keep_stored;
  callbacks.on_find = [&seen, &input, keep_stored](const ScanFind& f) {
    const uint64_t end = seen.empty() ? 0 : seen.back().offset + seen.back().size;
    if (f.offset < end || f.offset + f.size > input.size()) __builtin_trap();
    if (!f.held || !keep_stored) {
      if (!f.stored.empty()) __builtin_trap();
    } else if (f.stored.data() == nullptr || f.stored.size() != f.size ||
               !std::equal(f.stored.begin(), f.stored.end(),
                           input.begin() + static_cast<long>(f.offset))) {
      __builtin_trap();
    }
    seen.push_back({f.offset, f.size, f.examination.problems.size()});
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
  // The same finds whether the stored bytes are kept or checked in place.
  if (Finds(input, piece, true) != Finds(input, size, false)) __builtin_trap();
  return 0;
}
