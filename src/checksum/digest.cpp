#include "checksum/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>

namespace {

// The one-shot functions feed the data in pieces of at most this many bytes.
constexpr uint64_t kPiece = 262144;
constexpr unsigned kDigestSize = 32;

// The digests come from a library context of the tool's own with the
// default provider loaded into it. They are checksums of a file format, not
// a security service: the host's crypto configuration (which may enable
// only some providers) must neither withhold them nor change their bytes.
class DigestLibrary {
 public:
  static const DigestLibrary& Get() {
    static const DigestLibrary library;
    return library;
  }

  // Null when the algorithm cannot be had.
  const EVP_MD* Md(DigestContext::Algorithm algorithm) const {
    return algorithm == DigestContext::Algorithm::kSha256 ? sha256_ : sm3_;
  }

  DigestLibrary(const DigestLibrary&) = delete;
  DigestLibrary& operator=(const DigestLibrary&) = delete;

 private:
  DigestLibrary() {
    ctx_ = OSSL_LIB_CTX_new();
    if (ctx_ != nullptr) provider_ = OSSL_PROVIDER_load(ctx_, "default");
    if (provider_ != nullptr) {
      sha256_ = EVP_MD_fetch(ctx_, "SHA2-256", nullptr);
      sm3_ = EVP_MD_fetch(ctx_, "SM3", nullptr);
    }
  }
  // Runs before the library's own exit cleanup, which was registered when
  // the context above was made.
  ~DigestLibrary() {
    EVP_MD_free(sha256_);
    EVP_MD_free(sm3_);
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(ctx_);
  }

  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* provider_ = nullptr;
  EVP_MD* sha256_ = nullptr;
  EVP_MD* sm3_ = nullptr;
};

// The one-shot digest behind DoHash256 and DoSM3.
bool DigestWhole(DigestContext::Algorithm algorithm, uint8_t* out, const uint8_t* data,
                 uint64_t length) {
  if (out == nullptr || data == nullptr || length == 0) return false;
  DigestContext state;
  state.Start(algorithm);
  for (uint64_t done = 0; done < length;) {
    uint64_t n = length - done < kPiece ? length - done : kPiece;
    state.Feed(data + done, n);
    done += n;
  }
  state.Finish(out);
  return !state.failed();
}

}  // namespace

bool DigestAvailable(DigestContext::Algorithm algorithm) {
  return DigestLibrary::Get().Md(algorithm) != nullptr;
}

void DigestContext::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

DigestContext::DigestContext() = default;
DigestContext::~DigestContext() = default;
DigestContext::DigestContext(DigestContext&&) noexcept = default;
DigestContext& DigestContext::operator=(DigestContext&&) noexcept = default;

void DigestContext::Start(Algorithm algorithm) {
  failed_ = false;
  if (ctx_ == nullptr) ctx_.reset(EVP_MD_CTX_new());
  const EVP_MD* md = DigestLibrary::Get().Md(algorithm);
  if (ctx_ == nullptr || md == nullptr || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) {
    ctx_.reset();
    failed_ = true;
  }
}

void DigestContext::Feed(const uint8_t* data, uint64_t length) {
  if (ctx_ == nullptr) {
    failed_ = true;
    return;
  }
  if (length == 0) return;
  if (EVP_DigestUpdate(ctx_.get(), data, length) != 1) {
    ctx_.reset();
    failed_ = true;
  }
}

void DigestContext::Finish(uint8_t* out) {
  if (ctx_ == nullptr) {
    failed_ = true;
    return;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), md, &len) == 1 && len == kDigestSize) {
    std::memcpy(out, md, kDigestSize);
  } else {
    failed_ = true;
  }
  ctx_.reset();  // frees and wipes the library's copy of the state
}

void sha256_begin(sha256_ctx* ctx) { ctx->state.Start(DigestContext::Algorithm::kSha256); }

void sha256_hash(const uint8_t* data, uint64_t length, sha256_ctx* ctx) {
  ctx->state.Feed(data, length);
}

void sha256_end(uint8_t* out, sha256_ctx* ctx) { ctx->state.Finish(out); }

void sm3_init(sm3_ctx* ctx) { ctx->state.Start(DigestContext::Algorithm::kSm3); }

void sm3_update(sm3_ctx* ctx, const uint8_t* data, uint64_t length) {
  ctx->state.Feed(data, length);
}

void sm3_finish(sm3_ctx* ctx, uint8_t* out) { ctx->state.Finish(out); }

bool DoHash256(uint8_t* out, const uint8_t* data, uint64_t length) {
  return DigestWhole(DigestContext::Algorithm::kSha256, out, data, length);
}

bool DoSM3(uint8_t* out, const uint8_t* data, uint64_t length) {
  return DigestWhole(DigestContext::Algorithm::kSm3, out, data, length);
}
