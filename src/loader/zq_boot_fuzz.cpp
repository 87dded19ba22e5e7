// Fuzz target for the image reader: any bytes either fail ObjectInit or give
// entries that every operation can serve without leaving the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "loader/zq_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// `buf` holds exactly `size` bytes, so reads past the end are caught.
void Exercise(std::unique_ptr<uint8_t[]> buf, size_t size) {
  CZQBoot boot(std::move(buf), static_cast<uint32_t>(size));
  boot.CrcCheck();
  if (boot.ObjectInit() != 0) return;

  volatile uint32_t sink = boot.Version + boot.MergeVersion + boot.SupportDevice;
  sink = sink + boot.BootRc4Off + boot.Rc4DisableFlag + boot.SignFlag;
  LoaderTime t = boot.ReleaseTime;
  sink = sink + t.year;
  const int kinds[] = {0, BOOTENTRY_471, BOOTENTRY_472, 3, BOOTENTRY_LOADER, 5};
  for (int k : kinds) {
    auto kind = static_cast<ENUM_ZQBOOTENTRY>(k);
    for (int i = 0; i < 256; ++i) {
      auto index = static_cast<uint8_t>(i);
      uint32_t entry_size = 0;
      uint32_t delay = 0;
      char name[20];
      bool ok = boot.GetEntryProperty(kind, index, entry_size, delay, nullptr);
      if (ok != boot.GetEntryProperty(kind, index, entry_size, delay, name)) __builtin_trap();
      if (!ok) continue;
      if (name[19] != 0) __builtin_trap();
      std::vector<uint8_t> bytes(entry_size);
      if (!boot.GetEntryData(kind, index, bytes.data())) __builtin_trap();
      std::span<const uint8_t> view;
      if (!boot.GetEntryView(kind, index, view) || view.size() != entry_size) __builtin_trap();
      if (entry_size > 0 && std::memcmp(view.data(), bytes.data(), entry_size) != 0) {
        __builtin_trap();
      }
      boot.GetIndexByName(kind, name);
      boot.SaveEntryFile(kind, index, "/dev/null");
      sink = sink + delay;
    }
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  auto copy = [&] {
    auto buf = std::make_unique<uint8_t[]>(size);
    if (size > 0) std::memcpy(buf.get(), data, size);
    return buf;
  };
  Exercise(copy(), size);
  // Mutations almost never keep the CRC right; a second pass with the
  // trailer fixed lets them reach the table and data checks.
  if (size >= 4) {
    auto fixed = copy();
    uint32_t body = static_cast<uint32_t>(size - 4);
    PutLe32(fixed.get() + body, CRC_32(fixed.get(), body));
    Exercise(std::move(fixed), size);
  }
  return 0;
}
