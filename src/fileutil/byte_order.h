// Little-endian field encoding for the binary records the tool reads and
// writes. Records are built field by field in zero-filled buffers; no
// compiler-laid-out struct ever reaches a file.
#ifndef LDRFORGE_FILEUTIL_BYTE_ORDER_H_
#define LDRFORGE_FILEUTIL_BYTE_ORDER_H_

#include <cstdint>

// REQUIRES: dst has room for the value's width.
inline void PutLe16(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v >> 16);
  dst[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t GetLe16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline uint32_t GetLe32(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

// Overflow-safe test that [offset, offset + length) lies inside [0, size).
inline bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

#endif  // LDRFORGE_FILEUTIL_BYTE_ORDER_H_
