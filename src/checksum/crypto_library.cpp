/*
 * Resolves the eleven libcrypto functions the digests use into one CryptoFunctions table. With
 * LDRFORGE_LIBCRYPTO_SONAME defined, it opens that library and looks up each name; otherwise it
 * takes the addresses of the linked-in functions. Crypto builds the table once, through a
 * function-local static filled by Load. Every later call returns that same table, or null with the
 * reason saved at the first call.
 */
#include "checksum/crypto_library.h"

#include <dlfcn.h>

namespace {

#ifdef LDRFORGE_LIBCRYPTO_SONAME
// Each function's name, and where its address goes.
template <typename F>
bool Find(void* handle, const char* name, F& slot, std::string* why) {
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    *why = std::string("the crypto library lacks ") + name;
    return false;
  }
  // POSIX lets dlsym's object pointer be cast to a function pointer. F is deduced from the slot,
  // so each address takes that field's exact type.
  slot = reinterpret_cast<F>(address);
  return true;
}

bool FindAll(void* handle, CryptoFunctions& f, std::string* why) {
  // The chain stops at the first missing name, so `why` names only that one. Against libc, the
  // first lookup already fails.
  return Find(handle, "OSSL_LIB_CTX_new", f.lib_ctx_new, why) &&
         Find(handle, "OSSL_LIB_CTX_free", f.lib_ctx_free, why) &&
         Find(handle, "OSSL_PROVIDER_load", f.provider_load, why) &&
         Find(handle, "OSSL_PROVIDER_unload", f.provider_unload, why) &&
         Find(handle, "EVP_MD_fetch", f.md_fetch, why) &&
         Find(handle, "EVP_MD_free", f.md_free, why) &&
         Find(handle, "EVP_MD_CTX_new", f.md_ctx_new, why) &&
         Find(handle, "EVP_MD_CTX_free", f.md_ctx_free, why) &&
         Find(handle, "EVP_DigestInit_ex", f.digest_init, why) &&
         Find(handle, "EVP_DigestUpdate", f.digest_update, why) &&
         Find(handle, "EVP_DigestFinal_ex", f.digest_final, why);
}

constexpr char kSoname[] = LDRFORGE_LIBCRYPTO_SONAME;
#else
// Callers tell a linked-in build by this empty soname.
constexpr char kSoname[] = "";

CryptoFunctions Linked() {
  CryptoFunctions f;
  f.lib_ctx_new = &OSSL_LIB_CTX_new;
  f.lib_ctx_free = &OSSL_LIB_CTX_free;
  f.provider_load = &OSSL_PROVIDER_load;
  f.provider_unload = &OSSL_PROVIDER_unload;
  f.md_fetch = &EVP_MD_fetch;
  f.md_free = &EVP_MD_free;
  f.md_ctx_new = &EVP_MD_CTX_new;
  f.md_ctx_free = &EVP_MD_CTX_free;
  f.digest_init = &EVP_DigestInit_ex;
  f.digest_update = &EVP_DigestUpdate;
  f.digest_final = &EVP_DigestFinal_ex;
  return f;
}
#endif

struct Loaded {
  CryptoFunctions functions;
  bool ok = false;
  std::string why;
};

Loaded Load() {
  Loaded l;
#ifdef LDRFORGE_LIBCRYPTO_SONAME
  l.ok = LoadCryptoFunctions(kSoname, l.functions, &l.why);
#else
  l.functions = Linked();
  l.ok = true;
#endif
  return l;
}

}  // namespace

const char* CryptoSoname() { return kSoname; }

bool LoadCryptoFunctions(const char* soname, CryptoFunctions& functions, std::string* why) {
#ifndef LDRFORGE_LIBCRYPTO_SONAME
  // Linked in: nothing is loaded (and a static program has no loader).
  (void)soname;
  (void)functions;
  *why = "the crypto library is linked in";
  // Always false in a linked-in build, and `functions` is left as it was.
  return false;
#else
  // Bound now: a missing function is found here, not in the middle of a
  // digest. Local: its symbols stay out of the way of any other library.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror can return null, and the soname is reported instead then.
    const char* error = dlerror();
    *why =
        std::string("the crypto library cannot be loaded: ") + (error != nullptr ? error : soname);
    return false;
  }
  // Filled in a local, so a failed lookup leaves the caller's table untouched.
  CryptoFunctions found;
  if (!FindAll(handle, found, why)) {
    *why += std::string(" (") + soname + ")";
    return false;
  }
  functions = found;
  return true;
#endif
}

const CryptoFunctions* Crypto(std::string* why) {
  // Initialised once, even with concurrent first calls. A failure is kept too, so a failed load is
  // never retried.
  static const Loaded loaded = Load();
  // `why` is written only on failure.
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.functions : nullptr;
}
