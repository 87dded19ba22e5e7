// Examining any file the tool reads or writes: its kind is told by its
// first bytes, and the file is handed to the checks of that kind
// (loader_examination.h, idb_examination.h).
#ifndef LDRFORGE_EXAMINE_FILE_EXAMINATION_H_
#define LDRFORGE_EXAMINE_FILE_EXAMINATION_H_

#include <cstdint>
#include <vector>

#include "examine/examination.h"

// Recognises `bytes` by content and checks them. The bytes are used as
// scratch space (blank pages removed, sectors descrambled in place), so they
// hold no meaning afterwards.
Examination ExamineBytes(std::vector<uint8_t>& bytes);

#endif  // LDRFORGE_EXAMINE_FILE_EXAMINATION_H_
