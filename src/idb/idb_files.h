// ID blocks from plain files, and the 2K interleave of a finished ID block.
#ifndef LDRFORGE_IDB_IDB_FILES_H_
#define LDRFORGE_IDB_IDB_FILES_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fileutil/lines.h"

class File;
class OutputFile;

// Writes a legacy ID block with files[0] in the FlashData area and files[1]
// in the FlashBoot area, each zero-padded to whole blocks and scrambled per
// sector, padding included (RC4-disable mark 0). REQUIRES: two paths. Prints
// its lines. False when it failed (an output that names an input, an input that cannot
// be read whole, ...); `out_path` is replaced only by a complete block.
bool create_idb_from_files(std::vector<std::string>& files, std::string out_path);

// The same, leaving the block closed but uncommitted in `out` (opened here on
// `out_path`) for the caller to finish, commit and announce, and adding its
// lines to `said` instead of printing them (false: the last tells why).
bool create_idb_from_files(std::vector<std::string>& files, std::string out_path, OutputFile& out,
                           Lines& said);

// Rewrites the file at `path` (an uncommitted output's write_path()) in place, a 2048-byte zero
// page after every 2048-byte page. False with why in `said`: a size that is not a multiple of 2048
// leaves the file as it was; a failed read or write is reported with its errno.
bool interleave_2k_file(std::string path, Lines& said);
// The same, printing the lines.
bool interleave_2k_file(std::string path);

// Writes `block` to `out` with a 2048-byte zero page after every 2048-byte
// page, then closes it. False with why in `said`: the same lines as
// interleave_2k_file (nothing is written for a size that is not a multiple
// of 2048).
bool interleave_2k(std::span<const uint8_t> block, File& out, Lines& said);

#endif  // LDRFORGE_IDB_IDB_FILES_H_
