// Legacy ID block: four header sectors, then the FlashData and the FlashBoot
// code areas. With D and B the areas' sector counts:
//   sector 0            header sector 0, P_RC4 over its 512 bytes
//   sector 1            header sector 1, plain
//   sectors 2, 3        zeros, each P_RC4 over its 512 bytes
//   sectors 4..4+D-1    FlashData area
//   sectors 4+D..+B-1   FlashBoot area
// Header sector 0 (before scrambling, little-endian):
//   0x000 u32 0x0FF0AA55   0x008 u32 RC4-disable mark   0x00C u16 4, 0x00E u16 4
//   0x1FA u16 D            0x1FC u16 D + B
// Header sector 1: 0x000 u16 12, 0x002 u16 0xFFFF, 0x00A "ZQBA".
// A mark of 0 goes with code areas held scrambled per sector, 1 with plain
// code; the device reads the mark to know which it is given.
#ifndef LDRFORGE_IDB_LEGACY_IDB_H_
#define LDRFORGE_IDB_LEGACY_IDB_H_

#include <cstdint>

class CZQBoot;

constexpr uint32_t kLegacyIdbHeadSectors = 4;
constexpr uint32_t kLegacyIdbTag = 0x0FF0AA55;
constexpr uint32_t kLegacyIdbMarkOffset = 0x008;
constexpr uint32_t kLegacyIdbDataSectorsOffset = 0x1FA;
constexpr uint32_t kLegacyIdbTotalSectorsOffset = 0x1FC;
constexpr uint32_t kLegacyIdbNameOffset = 0x00A;
constexpr char kLegacyIdbName[] = "ZQBA";  // 4 bytes, no terminator in the sector

// Header sector 0 into the 512 bytes at `sector`; `boot` may be null (mark 0).
void make_idb_sector0(CZQBoot* boot, uint8_t* sector, uint16_t data_sectors, uint16_t boot_sectors);

// Header sector 1 into the 512 bytes at `sector`.
void make_idb_sector1(uint8_t* sector);

// The four header sectors at `head` as the block stores them: sector 0 with
// the RC4-disable mark `plain_code` (1 for plain code areas), sector 1 as
// made above, sectors 2 and 3 zero; 0, 2 and 3 scrambled, 1 plain.
void MakeLegacyIdbHead(bool plain_code, uint8_t* head, uint16_t data_sectors,
                       uint16_t boot_sectors);

#endif  // LDRFORGE_IDB_LEGACY_IDB_H_
