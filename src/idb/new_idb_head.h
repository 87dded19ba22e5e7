// Reading a new-format ID-block head back: the fields of its header and image
// table, and the digest its header should carry. For examining heads and ID
// blocks the tool (or another) has written.
//
// The head's own length is not stored. It is told from the first image's
// offset, which the builders set to the head's length in sectors: 8 sectors
// (the keep-key head, 4096 bytes) when at least 4096 bytes are given, else
// 2048. A head without images starts none, so there it is 4096 when at least
// 4096 bytes are given and bytes 2048-4095 are all zero, else 2048.
#ifndef LDRFORGE_IDB_NEW_IDB_HEAD_H_
#define LDRFORGE_IDB_NEW_IDB_HEAD_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct NewIdbHeadImage {
  uint16_t offset_sectors = 0;  // from the start of the ID block
  uint16_t sectors = 0;
  uint32_t load_address = 0;
  uint32_t flag = 0;
  uint32_t number = 0;
  std::array<uint8_t, 32> digest{};
};

struct NewIdbHead {
  uint32_t head_size = 0;    // 2048, or 4096 for the keep-key head
  bool sm3 = false;          // hash mode 3; false for SHA-256 (mode 1)
  uint16_t image_count = 0;  // 0..4
  std::array<uint32_t, 10> boot0{};
  std::array<uint32_t, 8> boot1{};
  std::array<NewIdbHeadImage, 4> images{};  // entries past image_count as stored
  std::array<uint8_t, 32> header_digest{};  // stored at 0x600
};

// Decodes a plain head from the first bytes of `bytes`. False (head untouched) when the
// bytes are too short (under 2048), the magic or header constant is wrong, or a
// count/mode is out of range; `why` (when given) then says which, with the values found.
bool DecodeNewIdbHead(std::span<const uint8_t> bytes, NewIdbHead& head, std::string* why = nullptr);

// True when `a` and `b` have what one setting gives both heads of a loader
// image: hash, head size and boot words.
inline bool HeadsShareSettings(const NewIdbHead& a, const NewIdbHead& b) {
  return a.sm3 == b.sm3 && a.head_size == b.head_size && a.boot0 == b.boot0 && a.boot1 == b.boot1;
}

// Digest of the head's header bytes (0x000-0x5FF) with the head's own hash, for checking
// header_digest. All zero when `head_bytes` is shorter than 0x600 or the digest cannot be
// computed.
std::array<uint8_t, 32> NewIdbHeaderDigest(std::span<const uint8_t> head_bytes, bool sm3);

// Digest of `bytes` with the head's hash; all zero for no bytes (the builders leave an
// empty image's digest field zero) or when it cannot be computed.
std::array<uint8_t, 32> NewIdbDigest(std::span<const uint8_t> bytes, bool sm3);

#endif  // LDRFORGE_IDB_NEW_IDB_HEAD_H_
