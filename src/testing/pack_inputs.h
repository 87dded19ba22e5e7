// Test support: the pack inputs, written alike for every test that packs
// them.
#ifndef LDRFORGE_TESTING_PACK_INPUTS_H_
#define LDRFORGE_TESTING_PACK_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A plain entry file: its name and its size in bytes.
struct PatternedInput {
  std::string name;
  size_t size;
};

// Writes each of `inputs` into `dir` as Pattern(size, seed), the seed
// counting up from `first_seed` in the order given, so every file holds
// bytes of its own. False when a write failed.
bool WritePatternedInputs(const std::string& dir, const std::vector<PatternedInput>& inputs,
                          uint32_t first_seed = 1);

// Writes into `dir`: signed.bin, a 700-byte loader entry that starts like a
// signed one ("RSAK"); boot0.param, 40 bytes; boot1.param, the first 12 of
// them (a short file); loader.param, two address pairs. False when a write
// failed.
bool WriteSignedAndParameterFiles(const std::string& dir);

#endif  // LDRFORGE_TESTING_PACK_INPUTS_H_
