// Reader of the small raw parameter files given to `pack -p/-q/-l`.
#ifndef LDRFORGE_FILEUTIL_PARAM_FILE_H_
#define LDRFORGE_FILEUTIL_PARAM_FILE_H_

#include <cstdint>
#include <string>

#include "fileutil/lines.h"

// Copies the whole file at `path` to the start of `buffer` when it holds at
// most `capacity` bytes; the rest of `buffer` keeps what the caller put there.
// On failure adds its error line to `said` and leaves `buffer` unchanged.
bool fill_buffer_from_file(std::string path, uint8_t* buffer, uint32_t capacity, Lines& said);
// The same, printing the line.
bool fill_buffer_from_file(std::string path, uint8_t* buffer, uint32_t capacity);

#endif  // LDRFORGE_FILEUTIL_PARAM_FILE_H_
