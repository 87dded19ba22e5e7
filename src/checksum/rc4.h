// The image scrambler: RC4 under the build's fixed 16-byte key, with the
// keystream restarted at every call. Scrambling and unscrambling are the same
// call; callers that work in 512-byte blocks call it once per block.
#ifndef LDRFORGE_CHECKSUM_RC4_H_
#define LDRFORGE_CHECKSUM_RC4_H_

#include <cstddef>
#include <cstdint>

void P_RC4(uint8_t* buf, uint32_t len);

// The same keystream carried across calls: Xor over consecutive pieces gives
// the bytes of one P_RC4 call over them all, so a long entry can be scrambled
// chunk by chunk. Keeps no buffer of its own.
class Rc4Stream {
 public:
  // XORs the next `len` keystream bytes into `buf`.
  void Xor(uint8_t* buf, size_t len);

  // Back to the start of the keystream, as a new P_RC4 call.
  void Restart() { pos_ = 0; }

 private:
  uint64_t pos_ = 0;  // keystream bytes used so far
  // Generator state, valid once pos_ has passed the precomputed prefix.
  uint8_t s_[256] = {};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

#endif  // LDRFORGE_CHECKSUM_RC4_H_
