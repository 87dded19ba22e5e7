// The image scrambler: RC4 under the build's fixed 16-byte key, with the
// keystream restarted at every call. Scrambling and unscrambling are the same
// call; callers that work in 512-byte blocks call it once per block.
#ifndef LDRFORGE_CHECKSUM_RC4_H_
#define LDRFORGE_CHECKSUM_RC4_H_

#include <cstdint>

void P_RC4(uint8_t* buf, uint32_t len);

#endif  // LDRFORGE_CHECKSUM_RC4_H_
