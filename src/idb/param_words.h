// The parameter words a new ID-block head carries (see new_idb.h): filled by
// `pack` from parameter files and by the configuration mode from its
// sections, then passed to the packer and CreateNewIDB as word arrays.
#ifndef LDRFORGE_IDB_PARAM_WORDS_H_
#define LDRFORGE_IDB_PARAM_WORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kBoot0ParamWords = 10;
constexpr size_t kBoot1ParamWords = 8;
// Four (load address, flag) pairs, one per image of the head.
constexpr size_t kLoaderParamPairs = 4;
constexpr size_t kLoaderParamWords = 2 * kLoaderParamPairs;
// An image's pair until something gives one: no load address, no flag.
constexpr uint32_t kDefaultLoadAddress = 0xFFFFFFFF;
constexpr uint32_t kDefaultImageFlag = 0;

struct ParamWords {
  std::array<uint32_t, kBoot0ParamWords> boot0{};
  std::array<uint32_t, kBoot1ParamWords> boot1{};
  std::array<uint32_t, kLoaderParamWords> loader_param = {
      kDefaultLoadAddress, kDefaultImageFlag, kDefaultLoadAddress, kDefaultImageFlag,
      kDefaultLoadAddress, kDefaultImageFlag, kDefaultLoadAddress, kDefaultImageFlag};
};

#endif  // LDRFORGE_IDB_PARAM_WORDS_H_
