// Recognising and checking an ID block: legacy or new format, plain or
// scrambled per sector, and spread over 2048-byte pages with a blank page
// after each. Works on any bytes; nothing is read outside them.
#ifndef LDRFORGE_EXAMINE_IDB_EXAMINATION_H_
#define LDRFORGE_EXAMINE_IDB_EXAMINATION_H_

#include <cstdint>
#include <vector>

#include "examine/examination.h"

// True when `bytes` begin with a new-format head, plain or (`*scrambled`)
// scrambled per sector.
bool LooksLikeNewIdb(const std::vector<uint8_t>& bytes, bool* scrambled);

// True when `bytes` begin with the tag of a legacy ID block.
bool LooksLikeLegacyIdb(const std::vector<uint8_t>& bytes);

// Check the ID block in `bytes` into `out` (its blank pages are removed
// from `bytes`, its sectors descrambled in place).
// REQUIRES: LooksLikeNewIdb(bytes, &scrambled), LooksLikeLegacyIdb(bytes).
void ExamineNewIdb(std::vector<uint8_t>& bytes, bool scrambled, Examination& out);
void ExamineLegacyIdb(std::vector<uint8_t>& bytes, Examination& out);

#endif  // LDRFORGE_EXAMINE_IDB_EXAMINATION_H_
