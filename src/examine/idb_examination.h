// Recognising and checking an ID block: legacy or new format, plain or
// scrambled per sector, and spread over 2048-byte pages with a blank page
// after each. Works on any bytes; nothing is read outside them.
#ifndef LDRFORGE_EXAMINE_IDB_EXAMINATION_H_
#define LDRFORGE_EXAMINE_IDB_EXAMINATION_H_

#include <cstdint>
#include <vector>

#include "examine/examination.h"

// When `bytes` begin with an ID-block head, new-format (plain or scrambled
// per sector) or legacy: true, the block checked into `out` (its blank
// pages are removed from `bytes`, its sectors descrambled in place).
// Otherwise false, `bytes` and `out` untouched.
bool ExamineIdBlock(std::vector<uint8_t>& bytes, Examination& out);

#endif  // LDRFORGE_EXAMINE_IDB_EXAMINATION_H_
