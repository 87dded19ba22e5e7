// The few libcrypto functions behind the digests, found when a digest is
// first asked for. The library is loaded then, by the soname the build
// linked against, so that a run that computes no digest (a "BOOT" pack, an
// unpack, --version) does not pay for loading and starting it. A static
// build links it in and binds the same functions at once.
#ifndef LDRFORGE_CHECKSUM_CRYPTO_LIBRARY_H_
#define LDRFORGE_CHECKSUM_CRYPTO_LIBRARY_H_

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

struct CryptoFunctions {
  decltype(&OSSL_LIB_CTX_new) lib_ctx_new = nullptr;
  decltype(&OSSL_LIB_CTX_free) lib_ctx_free = nullptr;
  decltype(&OSSL_PROVIDER_load) provider_load = nullptr;
  decltype(&OSSL_PROVIDER_unload) provider_unload = nullptr;
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_MD_free) md_free = nullptr;
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
};

// The soname loaded ("libcrypto.so.3"), or "" in a build that links the
// library in.
const char* CryptoSoname();

// Loads the library named `soname` (never unloaded) and finds every
// function in it. False, with a line that names the library and what went
// wrong in `why`, when it cannot be loaded or lacks a function.
bool LoadCryptoFunctions(const char* soname, CryptoFunctions& functions, std::string* why);

// The functions of the library this build uses: loaded on the first call,
// once; null, with the reason in `why` (if not null), when that failed.
const CryptoFunctions* Crypto(std::string* why = nullptr);

#endif  // LDRFORGE_CHECKSUM_CRYPTO_LIBRARY_H_
