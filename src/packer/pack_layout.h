// Whether a loader image is laid out as `pack` writes it. The reader accepts
// more (other record sizes, tables elsewhere, gaps, names and flags pack never
// writes) so that images from other packers can be read; such an image
// cannot be packed again byte for byte from its content, which is what
// commands that rewrite an image need.
#ifndef LDRFORGE_PACKER_PACK_LAYOUT_H_
#define LDRFORGE_PACKER_PACK_LAYOUT_H_

#include <cstdint>
#include <span>
#include <string>

// The first way the container of `image` (header, tables, data placement,
// trailer) differs from what pack writes for the same content (magic,
// version, release time, chip, flags, and the entries' names, delays and
// data), naming the field and both values; empty when it does not.
// REQUIRES: CZQBoot::ObjectInit accepts `image`.
std::string PackLayoutDifference(std::span<const uint8_t> image);

// What an "LDR " image that does not start with its heads differs in:
// pack puts the UsbHead first among the 471 entries and the FlashHead first
// among the loader entries.
constexpr const char* kLdrHeadsFirst =
    "an LDR image starts its 471 entries with UsbHead and its loader entries with FlashHead";

#endif  // LDRFORGE_PACKER_PACK_LAYOUT_H_
