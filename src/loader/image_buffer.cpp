#include "loader/image_buffer.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

void ImageBufferDeleter::operator()(uint8_t* p) const {
  if (mapped_length != 0) {
    munmap(p, mapped_length);
  } else if (from_aligned_alloc) {
    std::free(p);
  } else {
    delete[] p;
  }
}

ImageBuffer AllocateImageBuffer(uint32_t size) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size < kHugePage) return ImageBuffer(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  const size_t rounded = (size_t{size} + kHugePage - 1) & ~(kHugePage - 1);
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, rounded));
  if (p == nullptr) return ImageBuffer();
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it, pages come one by one
#endif
  return ImageBuffer(p, ImageBufferDeleter{true});
}

ImageBuffer SparseImageBuffer(uint32_t size) {
  const size_t length = size == 0 ? 1 : size;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return ImageBuffer();
  return ImageBuffer(static_cast<uint8_t*>(p), ImageBufferDeleter{false, length});
}
