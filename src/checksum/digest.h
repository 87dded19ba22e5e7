// SHA-256 (FIPS 180-4) and SM3 (GB/T 32905-2016) digests of the new ID block,
// one-shot and incremental. The library behind them is loaded and
// initialised by the first computation, so runs that compute no digest
// never load it. It runs
// in a context of the tool's own, so the host's crypto configuration does
// not change the results.
#ifndef LDRFORGE_CHECKSUM_DIGEST_H_
#define LDRFORGE_CHECKSUM_DIGEST_H_

#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// One running digest computation. It owns the library's state and frees it
// when the computation ends or the object goes away. Use it through the
// functions below, not directly.
class DigestContext {
 public:
  enum class Algorithm { kSha256, kSm3 };

  DigestContext();
  ~DigestContext();
  DigestContext(DigestContext&&) noexcept;
  DigestContext& operator=(DigestContext&&) noexcept;

  // Starts afresh, dropping any computation in progress.
  void Start(Algorithm algorithm);
  void Feed(const uint8_t* data, uint64_t length);
  // Writes the 32-byte digest to `out` and releases the state; `out` stays
  // untouched when the computation failed or was never started.
  void Finish(uint8_t* out);
  // True after a step failed, or data or Finish came without a Start.
  bool failed() const { return failed_; }

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool failed_ = false;
};

// True when `algorithm` can be computed here. For callers that must not
// start writing a result they could not finish.
bool DigestAvailable(DigestContext::Algorithm algorithm);

// Why no digest can be computed: the crypto library could not be loaded
// (its name and the loader's reason). Empty when it was loaded.
std::string DigestLibraryProblem();

struct sha256_ctx {
  DigestContext state;
};

struct sm3_ctx {
  DigestContext state;
};

void sha256_begin(sha256_ctx* ctx);
void sha256_hash(const uint8_t* data, uint64_t length, sha256_ctx* ctx);
// Writes the 32-byte digest to `out`.
void sha256_end(uint8_t* out, sha256_ctx* ctx);

void sm3_init(sm3_ctx* ctx);
void sm3_update(sm3_ctx* ctx, const uint8_t* data, uint64_t length);
// Writes the 32-byte digest to `out` and clears the context: its state is
// wiped and released, and it can be started again.
void sm3_finish(sm3_ctx* ctx, uint8_t* out);

// Writes the 32-byte digest of `length` bytes at `data` to `out`. False, and
// `out` untouched, when a pointer is null, `length` is 0, or the library
// cannot compute the digest (an OpenSSL built without SM3, say).
bool DoHash256(uint8_t* out, const uint8_t* data, uint64_t length);
bool DoSM3(uint8_t* out, const uint8_t* data, uint64_t length);

#endif  // LDRFORGE_CHECKSUM_DIGEST_H_
