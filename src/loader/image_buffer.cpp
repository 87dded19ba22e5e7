/*
 * Owns image memory that comes either from new[] or from an anonymous private mapping, and frees
 * it with the matching call.
 */
#include "loader/image_buffer.h"

#include <sys/mman.h>

#include <cstddef>

void ImageBufferDeleter::operator()(uint8_t* p) const {
  if (mapped_length != 0) {
    munmap(p, mapped_length);
  } else {
    delete[] p;
  }
}

ImageBuffer SparseImageBuffer(uint32_t size) {
  // mmap fails on a zero length, so an empty image maps one byte.
  const size_t length = size == 0 ? 1 : size;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return ImageBuffer();
  return ImageBuffer(static_cast<uint8_t*>(p), ImageBufferDeleter{length});
}
