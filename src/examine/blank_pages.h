// A file spread over 2048-byte pages with a blank page after each (the 2K
// interleave): the pages that should be blank, checked and removed.
#ifndef LDRFORGE_EXAMINE_BLANK_PAGES_H_
#define LDRFORGE_EXAMINE_BLANK_PAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "idb/idb_units.h"

// The page of the 2K interleave.
constexpr uint64_t kInterleavePage = kIdbBlockSize;

// Page pairs: a file of whole 4096-byte pairs, or nothing to remove.
bool CanBeInterleaved(const std::vector<uint8_t>& bytes);

// Index (in the interleaved file) of every second page that is not blank.
std::vector<uint64_t> FilledBlankPages(const std::vector<uint8_t>& bytes);

// Keeps every first page of a pair, in place.
void RemoveBlankPages(std::vector<uint8_t>& bytes);

// The first of `filled` and their number, as one problem; none when empty.
void ReportFilledBlankPages(const std::vector<uint64_t>& filled,
                            std::vector<std::string>& problems);

#endif  // LDRFORGE_EXAMINE_BLANK_PAGES_H_
