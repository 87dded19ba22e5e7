// Checks of a new-format ID-block head, wherever it is found: at the start
// of an ID block, or as the UsbHead and FlashHead entries of an "LDR "
// image. A head is judged against the one the builders write for the same
// settings and images.
#ifndef LDRFORGE_EXAMINE_NEW_IDB_HEAD_CHECK_H_
#define LDRFORGE_EXAMINE_NEW_IDB_HEAD_CHECK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "idb/new_idb_head.h"

// A new-format head and how its digests compare.
struct NewIdbHeadCheck {
  NewIdbHead head;
  bool header_digest_ok = false;
  std::array<bool, 4> digest_ok{};  // of the first image_count images
  // What the digests should be: of the images in the block, or of the
  // entries a loader image's head covers; zero for an image not there.
  std::array<std::array<uint8_t, 32>, 4> computed{};
};

// Why DecodeNewIdbHead refuses `bytes`.
std::string HeadFault(std::span<const uint8_t> bytes);

// True when the header digest of the plain head `head_bytes` matches;
// otherwise false, with "<what>header digest does not match" in `problems`.
bool HeaderDigestOk(std::span<const uint8_t> head_bytes, const NewIdbHead& head,
                    const std::string& what, std::vector<std::string>& problems);

// What a head is rebuilt from besides its own hash, head size and parameter
// words: each image's sector count and digest, and the load address and
// flag pairs (null: the builders' defaults).
struct HeadImages {
  size_t count = 0;
  std::array<uint32_t, 4> sectors{};
  std::array<std::array<uint8_t, 32>, 4> digests{};
  const uint32_t* loader_param = nullptr;
};

// The head the builders write for `head`'s settings and `images`, each
// image placed where the layout puts it.
std::vector<uint8_t> RebuiltHead(const NewIdbHead& head, const HeadImages& images);

// The load address and flag pairs of a decoded table.
std::array<uint32_t, 8> LoaderParamOf(const NewIdbHead& head);

// The first difference between the plain head `actual` and `rebuilt`,
// digest fields left out; empty when there is none.
// `actual` may be the first bytes of a longer head, of `actual_size` bytes.
std::string HeadDifference(std::span<const uint8_t> actual, size_t actual_size,
                           std::span<const uint8_t> rebuilt, uint32_t count);

#endif  // LDRFORGE_EXAMINE_NEW_IDB_HEAD_CHECK_H_
