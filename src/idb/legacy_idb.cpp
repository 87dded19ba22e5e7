/*
 * Builds the legacy ID-block header sectors. Sector 0 gets the tag, the RC4-disable mark and the
 * sector counts. Sector 1 gets a fixed word and the name. The four-sector head is assembled from
 * these, with sectors 0, 2 and 3 passed through P_RC4 and sector 1 left plain.
 */
#include "idb/legacy_idb.h"

#include <cstring>

#include "checksum/rc4.h"
#include "fileutil/byte_order.h"
#include "idb/idb_units.h"
#include "loader/zq_boot.h"

namespace {

constexpr uint32_t kSector0Counts = 0x00040004;  // the two u16 fields of value 4 at 0x00C
constexpr uint32_t kSector0CountsOffset = 0x00C;
// Stored little-endian, this word gives u16 12 at 0x000 and u16 0xFFFF at 0x002.
constexpr uint32_t kSector1Word = 0xFFFF000C;

void MakeSector0(bool plain_code, uint8_t* sector, uint16_t data_sectors, uint16_t boot_sectors) {
  std::memset(sector, 0, kIdbSectorSize);
  PutLe32(sector, kLegacyIdbTag);
  if (plain_code) PutLe32(sector + kLegacyIdbMarkOffset, 1);
  PutLe16(sector + kLegacyIdbDataSectorsOffset, data_sectors);
  // The stored total is D + B cast to 16 bits. For example, D=8 and B=40 store 48.
  PutLe16(sector + kLegacyIdbTotalSectorsOffset,
          static_cast<uint16_t>(data_sectors + boot_sectors));
  PutLe32(sector + kSector0CountsOffset, kSector0Counts);
}

}  // namespace

void make_idb_sector0(CZQBoot* boot, uint8_t* sector, uint16_t data_sectors,
                      uint16_t boot_sectors) {
  // A null boot gives mark 0, which means scrambled code areas.
  MakeSector0(boot != nullptr && boot->GetRc4DisableFlag(), sector, data_sectors, boot_sectors);
}

void make_idb_sector1(uint8_t* sector) {
  std::memset(sector, 0, kIdbSectorSize);
  PutLe32(sector, kSector1Word);
  std::memcpy(sector + kLegacyIdbNameOffset, kLegacyIdbName, sizeof kLegacyIdbName - 1);
}

void MakeLegacyIdbHead(bool plain_code, uint8_t* head, uint16_t data_sectors,
                       uint16_t boot_sectors) {
  MakeSector0(plain_code, head, data_sectors, boot_sectors);
  make_idb_sector1(head + kIdbSectorSize);
  std::memset(head + size_t{2} * kIdbSectorSize, 0, size_t{2} * kIdbSectorSize);
  // P_RC4 is applied to sectors 0, 2 and 3 only, so sector 1 stays plain.
  P_RC4(head, kIdbSectorSize);
  P_RC4(head + size_t{2} * kIdbSectorSize, kIdbSectorSize);
  P_RC4(head + size_t{3} * kIdbSectorSize, kIdbSectorSize);
}
