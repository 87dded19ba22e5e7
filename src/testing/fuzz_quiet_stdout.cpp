// Linked into the fuzz binaries of commands that print progress lines:
// millions of runs need none of them. The corpus replay tests keep them.
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  static_cast<void>(std::freopen("/dev/null", "w", stdout));
  return 0;
}
