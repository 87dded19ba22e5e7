// Heap buffers for whole loader images.
#ifndef LDRFORGE_LOADER_IMAGE_BUFFER_H_
#define LDRFORGE_LOADER_IMAGE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

// Releases an image buffer: an array from new[], or memory from
// SparseImageBuffer.
struct ImageBufferDeleter {
  size_t mapped_length = 0;  // nonzero: a mapping of this length
  void operator()(uint8_t* p) const;
};
using ImageBuffer = std::unique_ptr<uint8_t[], ImageBufferDeleter>;

// `size` zero bytes of anonymous memory that take up no resident memory
// until written: for holding the few parts of a large image that a command
// keeps at their own offsets. Null when no address space is left.
ImageBuffer SparseImageBuffer(uint32_t size);

#endif  // LDRFORGE_LOADER_IMAGE_BUFFER_H_
