// Fuzz target: loader-image bytes through the reader and whichever ID-block
// assembly they select (legacy or new format), as create_idb_from_loader
// does after reading the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "idb/idb_from_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFF) return 0;
  auto image = std::make_unique<uint8_t[]>(size);
  if (size != 0) std::memcpy(image.get(), data, size);
  // A mutated image almost never keeps its CRC; mending the trailer lets the
  // inputs reach the tables and the assembly instead of stopping at the check.
  if (size >= 4) {
    uint32_t body = static_cast<uint32_t>(size - 4);
    PutLe32(image.get() + body, CRC_32(image.get(), body));
  }
  std::vector<uint8_t> idb;
  Lines said;
  assemble_idb_from_loader(std::move(image), static_cast<uint32_t>(size), idb, said);
  return 0;
}
