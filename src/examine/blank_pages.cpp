/*
 * Checks and removes the blank second page of each 2048-byte pair in a 2K-interleaved file.
 * Callers scan with FilledBlankPages and report the result before calling RemoveBlankPages, since
 * removal overwrites the second pages in place.
 */
#include "examine/blank_pages.h"

#include <algorithm>
#include <cstring>

#include "fileutil/console.h"

bool CanBeInterleaved(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && bytes.size() % (2 * kInterleavePage) == 0;
}

std::vector<uint64_t> FilledBlankPages(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> filled;
  for (uint64_t at = kInterleavePage; at + kInterleavePage <= bytes.size();
       at += 2 * kInterleavePage) {
    const uint8_t* page = bytes.data() + at;
    if (std::any_of(page, page + kInterleavePage, [](uint8_t b) { return b != 0; })) {
      // The page index counts in the interleaved file, so byte 6144 is page 3.
      filled.push_back(at / kInterleavePage);
    }
  }
  return filled;
}

void RemoveBlankPages(std::vector<uint8_t>& bytes) {
  const uint64_t pairs = bytes.size() / (2 * kInterleavePage);
  // Pair 0's first page is already in place. Ascending order works because each destination lies
  // before its source; a trailing part pair is dropped by the resize.
  for (uint64_t k = 1; k < pairs; ++k) {
    std::memmove(bytes.data() + k * kInterleavePage, bytes.data() + 2 * k * kInterleavePage,
                 kInterleavePage);
  }
  bytes.resize(pairs * kInterleavePage);
}

void ReportFilledBlankPages(const std::vector<uint64_t>& filled,
                            std::vector<std::string>& problems) {
  if (filled.empty()) return;
  problems.push_back(StringPrintf("blank page %llu is not blank (%zu such pages)",
                                  static_cast<unsigned long long>(filled.front()), filled.size()));
}
