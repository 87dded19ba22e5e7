// Fuzz target for the comparison behind `ldrforge diff`: the input is two
// files, the first 4 bytes giving the first one's length. Whatever they
// hold, nothing is read outside them, a file compared with itself shows no
// difference, and the comparison finds a difference one way exactly when it
// finds one the other way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "compare/comparable_file.h"
#include "compare/comparison.h"
#include "compare/difference.h"
#include "fileutil/byte_order.h"
#include "fileutil/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Read(std::vector<uint8_t> bytes, ComparableFile& out) {
  std::string why;
  const bool ok = ComparableFromBytes(bytes, out, &why) == ReadComparableStatus::kOk;
  if (!ok && why.empty()) __builtin_trap();
  return ok;
}

// Renders every difference both ways; a summary only when there is one.
void Render(const std::vector<Difference>& diffs) {
  JsonWriter json;
  json.BeginArray();
  for (const Difference& d : diffs) {
    if (DifferenceLine(d).empty()) __builtin_trap();
    WriteDifference(json, d);
  }
  json.EndArray();
  if (!diffs.empty() && DifferenceSummary(diffs).empty()) __builtin_trap();
}

void Exercise(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  ComparableFile fa;
  ComparableFile fb;
  if (!Read(a, fa)) return;
  for (bool ignore_time : {false, true}) {
    const CompareOptions options{ignore_time};
    if (!CompareFiles(fa, fa, options).empty()) __builtin_trap();
    if (!Read(b, fb) || fb.examination.kind != fa.examination.kind) return;
    const std::vector<Difference> ab = CompareFiles(fa, fb, options);
    const std::vector<Difference> ba = CompareFiles(fb, fa, options);
    if (ab.empty() != ba.empty()) __builtin_trap();
    Render(ab);
  }
}

// Loader images get their CRC made good: mutations almost never keep it.
void FixCrc(std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return;
  const auto body = static_cast<uint32_t>(bytes.size() - 4);
  PutLe32(bytes.data() + body, CRC_32(bytes.data(), body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 22)) return 0;
  const size_t rest = size - 4;
  const size_t split = GetLe32(data) % (rest + 1);
  std::vector<uint8_t> a(data + 4, data + 4 + split);
  std::vector<uint8_t> b(data + 4 + split, data + size);
  Exercise(a, b);
  FixCrc(a);
  FixCrc(b);
  Exercise(a, b);
  return 0;
}
