/*
 * Tells a file's kind by trying the loader checks first, then the ID-block checks. When neither
 * claims it, one problem shows up to its first 16 bytes in hex.
 */
#include "examine/file_examination.h"

#include <algorithm>
#include <span>
#include <string>

#include "examine/idb_examination.h"
#include "examine/loader_examination.h"
#include "fileutil/console.h"

namespace {

constexpr size_t kShownBytes = 16;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  // Bytes are joined by single spaces, with none leading.
  for (uint8_t b : bytes) out += StringPrintf("%s%02x", out.empty() ? "" : " ", b);
  return out;
}

}  // namespace

Examination ExamineBytes(std::vector<uint8_t>& bytes) {
  Examination out;
  if (ExamineLoader(bytes, out) || ExamineIdBlock(bytes, out)) return out;
  if (bytes.empty()) {
    out.problems.push_back("not recognised: the file is empty");
  } else {
    out.problems.push_back(
        "not recognised: first bytes " +
        Hex(std::span<const uint8_t>(bytes).first(std::min(bytes.size(), kShownBytes))));
  }
  return out;
}
