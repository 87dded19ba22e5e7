// For the fuzz targets that examine loader images: the reader and the
// examination walk the same tables, so "the reader accepts" and "the
// examination finds no layout problem" must never disagree.
#ifndef LDRFORGE_EXAMINE_READER_AGREEMENT_TEST_SUPPORT_H_
#define LDRFORGE_EXAMINE_READER_AGREEMENT_TEST_SUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "examine/loader_examination.h"
#include "loader/zq_boot.h"

// Traps when `bytes` look like a loader image and the two disagree.
inline void TrapUnlessReaderAgrees(std::span<const uint8_t> bytes) {
  if (!LooksLikeLoaderImage(bytes)) return;
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  CZQBoot boot(std::move(copy), static_cast<uint32_t>(bytes.size()));
  const bool accepts = boot.ObjectInit() == kBootInitOk;
  if (accepts != (ExamineLoaderImage(bytes).layout_problems == 0)) __builtin_trap();
}

#endif  // LDRFORGE_EXAMINE_READER_AGREEMENT_TEST_SUPPORT_H_
