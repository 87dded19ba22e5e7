// Heap buffers for whole loader images.
#ifndef LDRFORGE_LOADER_IMAGE_BUFFER_H_
#define LDRFORGE_LOADER_IMAGE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

// Releases an image buffer: an array from new[], a block from
// AllocateImageBuffer, or a mapping from MapImageBuffer.
struct ImageBufferDeleter {
  bool from_aligned_alloc = false;
  size_t mapped_length = 0;  // nonzero: a private file mapping of this length
  void operator()(uint8_t* p) const;
};
using ImageBuffer = std::unique_ptr<uint8_t[], ImageBufferDeleter>;

// A buffer for `size` image bytes (contents undefined). Large ones are laid
// on 2 MiB boundaries and offered huge pages: on small virtual machines,
// faulting in a fresh multi-megabyte buffer page by page costs more than
// reading the whole image. Null when memory is short.
ImageBuffer AllocateImageBuffer(uint32_t size);

// A private, writable copy-on-write mapping of the first `size` bytes of the
// regular file open on `fd`, faulted in at once. Null when the file cannot be
// mapped; the caller then reads it into AllocateImageBuffer's buffer.
ImageBuffer MapImageBuffer(int fd, uint32_t size);

#endif  // LDRFORGE_LOADER_IMAGE_BUFFER_H_
