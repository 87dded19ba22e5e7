#include "checksum/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "checksum/crypto_library.h"

namespace {

// The one-shot functions feed the data in pieces of at most this many bytes.
constexpr uint64_t kPiece = 262144;
constexpr unsigned kDigestSize = 32;

// The digests come from a library context of the tool's own with the
// default provider loaded into it. They are checksums of a file format, not
// a security service: the host's crypto configuration (which may enable
// only some providers) must neither withhold them nor change their bytes.
// Made on the first digest, which loads the library.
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

  // Null when the library cannot be loaded; `why` says why then.
  const CryptoFunctions* functions() const { return f_; }
  const std::string& why() const { return why_; }

  DigestLibrary(const DigestLibrary&) = delete;
  DigestLibrary& operator=(const DigestLibrary&) = delete;

 private:
  DigestLibrary() : f_(Crypto(&why_)) {
    if (f_ == nullptr) return;
    ctx_ = f_->lib_ctx_new();
    if (ctx_ != nullptr) provider_ = f_->provider_load(ctx_, "default");
    if (provider_ != nullptr) {
      sha256_ = f_->md_fetch(ctx_, "SHA2-256", nullptr);
      sm3_ = f_->md_fetch(ctx_, "SM3", nullptr);
    }
  }
  // Runs before the library's own exit cleanup, which was registered when
  // the context above was made.
  ~DigestLibrary() {
    if (f_ == nullptr) return;
    f_->md_free(sha256_);
    f_->md_free(sm3_);
    if (provider_ != nullptr) f_->provider_unload(provider_);
    f_->lib_ctx_free(ctx_);
  }

  const CryptoFunctions* f_;
  std::string why_;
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

std::string DigestLibraryProblem() { return DigestLibrary::Get().why(); }

void DigestContext::Free::operator()(evp_md_ctx_st* ctx) const {
  // A context exists only once the library was loaded.
  DigestLibrary::Get().functions()->md_ctx_free(ctx);
}

DigestContext::DigestContext() = default;
DigestContext::~DigestContext() = default;
DigestContext::DigestContext(DigestContext&&) noexcept = default;
DigestContext& DigestContext::operator=(DigestContext&&) noexcept = default;

void DigestContext::Start(Algorithm algorithm) {
  failed_ = false;
  const DigestLibrary& library = DigestLibrary::Get();
  const EVP_MD* md = library.Md(algorithm);
  if (md == nullptr) {
    ctx_.reset();
    failed_ = true;
    return;
  }
  const CryptoFunctions& f = *library.functions();
  if (ctx_ == nullptr) ctx_.reset(f.md_ctx_new());
  if (ctx_ == nullptr || f.digest_init(ctx_.get(), md, nullptr) != 1) {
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
  if (DigestLibrary::Get().functions()->digest_update(ctx_.get(), data, length) != 1) {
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
  if (DigestLibrary::Get().functions()->digest_final(ctx_.get(), md, &len) == 1 &&
      len == kDigestSize) {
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
