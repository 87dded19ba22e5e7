// Test support: the pack inputs beyond plain entries, written alike for
// every test that packs them.
#ifndef LDRFORGE_TESTING_PACK_INPUTS_H_
#define LDRFORGE_TESTING_PACK_INPUTS_H_

#include <string>

// Writes into `dir`: signed.bin, a 700-byte loader entry that starts like a
// signed one ("RSAK"); boot0.param, 40 bytes; boot1.param, the first 12 of
// them (a short file); loader.param, two address pairs. False when a write
// failed.
bool WriteSignedAndParameterFiles(const std::string& dir);

#endif  // LDRFORGE_TESTING_PACK_INPUTS_H_
