/*
 * Writes test inputs into a directory: patterned entry files with consecutive seeds, and a fixed
 * set made of a loader starting with "RSAK" and three parameter files. Each function returns false
 * at the first failed write.
 */
#include "testing/pack_inputs.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fileutil/byte_order.h"
#include "testing/bytes.h"
#include "testing/files.h"

bool WritePatternedInputs(const std::string& dir, const std::vector<PatternedInput>& inputs,
                          uint32_t first_seed) {
  uint32_t seed = first_seed;
  for (const PatternedInput& input : inputs) {
    if (!WriteFile(dir + "/" + input.name, Pattern(input.size, seed++))) return false;
  }
  return true;
}

bool WriteSignedAndParameterFiles(const std::string& dir) {
  std::vector<uint8_t> signed_loader = Pattern(700, 9);
  std::copy_n("RSAK", 4, signed_loader.begin());
  std::vector<uint8_t> words(40);
  // Bytes 1, 0x12, 0x23 and so on, each 0x11 more; at i = 15 the value 256 wraps to 0.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint8_t>(0x11 * i + 1);
  std::vector<uint8_t> pairs(16);
  PutLe32(pairs.data(), 0x60000000);
  PutLe32(pairs.data() + 4, 1);
  PutLe32(pairs.data() + 8, 0x00200000);
  PutLe32(pairs.data() + 12, 0x10);
  // The && chain stops at the first failed write, leaving later files unwritten.
  return WriteFile(dir + "/signed.bin", signed_loader) && WriteFile(dir + "/boot0.param", words) &&
         WriteFile(dir + "/boot1.param", Slice(words, 0, 12)) &&
         WriteFile(dir + "/loader.param", pairs);
}
