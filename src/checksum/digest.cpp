#include "checksum/digest.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr uint64_t kPiece = 262144;

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool Digest(const EVP_MD* md, uint8_t* out, const uint8_t* data, uint64_t length) {
  if (out == nullptr || data == nullptr || length == 0 || md == nullptr) return false;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  while (length > 0) {
    uint64_t n = length < kPiece ? length : kPiece;
    if (EVP_DigestUpdate(ctx.get(), data, n) != 1) return false;
    data += n;
    length -= n;
  }
  unsigned int len = 0;
  uint8_t md_out[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(ctx.get(), md_out, &len) != 1 || len != 32) return false;
  for (int i = 0; i < 32; ++i) out[i] = md_out[i];
  return true;
}

}  // namespace

bool DoHash256(uint8_t* out, const uint8_t* data, uint64_t length) {
  return Digest(EVP_sha256(), out, data, length);
}

bool DoSM3(uint8_t* out, const uint8_t* data, uint64_t length) {
  return Digest(EVP_sm3(), out, data, length);
}
