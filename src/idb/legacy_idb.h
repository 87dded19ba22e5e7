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
#include <memory>
#include <string>
#include <vector>

class CZQBoot;
class OutputFile;
struct IdbPlan;

constexpr uint32_t kLegacyIdbHeadSectors = 4;
constexpr uint32_t kLegacyIdbTag = 0x0FF0AA55;
constexpr uint32_t kLegacyIdbMarkOffset = 0x008;
constexpr uint32_t kLegacyIdbDataSectorsOffset = 0x1FA;
constexpr uint32_t kLegacyIdbTotalSectorsOffset = 0x1FC;
constexpr uint32_t kLegacyIdbNameOffset = 0x00A;

// Codes of create_idblock.
constexpr int kIdblockOk = 0;
constexpr int kIdblockNoFlashBoot = -1;
constexpr int kIdblockFlashBootUnreadable = -2;
constexpr int kIdblockNoFlashData = -3;
constexpr int kIdblockFlashDataUnreadable = -4;
// create_idb_from_loader's code for a FlashHead entry of recorded size 0.
constexpr int kIdblockEmptyFlashHead = -4;

// Looks up the loader entry `name` (exact, case-sensitive). True with its
// recorded size and its sector count (cut to 16 bits: callers that need to
// know whether it fits take IdbSectorCount(size)); false, outputs untouched,
// when there is no such entry.
bool get_loader_size_from_name(CZQBoot* boot, std::string name, uint16_t& sectors, uint32_t& size);

// Sectors to allocate for an ID block: with `head_sectors` 0 the legacy
// block, D + B rounded up to whole blocks plus 4; otherwise the new block,
// the sum of the sector counts of all loader entries of `boot`.
uint32_t compute_idb_total_sector(CZQBoot* boot, uint16_t data_sectors, uint16_t boot_sectors,
                                  uint16_t head_sectors);

// Header sector 0 into the 512 bytes at `sector`; `boot` may be null (mark 0).
void make_idb_sector0(CZQBoot* boot, uint8_t* sector, uint16_t data_sectors, uint16_t boot_sectors);

// Header sector 1 into the 512 bytes at `sector`.
void make_idb_sector1(uint8_t* sector);

// The four header sectors at `head` as the block stores them: sectors 0 and
// 1 as made above (`boot` as for sector 0), sectors 2 and 3 zero; 0, 2 and 3
// scrambled, 1 plain.
void MakeLegacyIdbHead(CZQBoot* boot, uint8_t* head, uint16_t data_sectors, uint16_t boot_sectors);

// Fills `image` (zero-filled, compute_idb_total_sector(boot, data_sectors,
// boot_sectors, 0) x 512 bytes) with the legacy ID block of the loader
// entries "FlashData" and "FlashBoot", whose recorded sizes and sector counts
// are given. Prints nothing; returns a kIdblock* code.
int create_idblock(CZQBoot* boot, uint8_t* image, uint16_t data_sectors, uint16_t boot_sectors,
                   uint32_t data_size, uint32_t boot_size);

// The same block as pieces viewing the image in `boot` (which must outlive
// `plan`) and plan.head; the same codes. plan.total is the caller's.
int plan_idblock(CZQBoot* boot, IdbPlan& plan, uint16_t data_sectors, uint16_t boot_sectors,
                 uint32_t data_size, uint32_t boot_size);

// The in-memory part of create_idb_from_loader: reads the loader image in
// `image` (`size` bytes, owned from now on) and assembles its ID block,
// new-format when it has a "FlashHead" loader entry, else legacy, into
// `idb`. Prints progress and errors; false after printing why.
bool assemble_idb_from_loader(std::unique_ptr<uint8_t[]> image, uint32_t size,
                              std::vector<uint8_t>& idb);

// Reads the loader image at `loader_path` and writes its ID block to
// `out_path`, which is replaced only by a complete block. False after
// printing why: an output that names the input, a loader file that cannot
// be read whole, an image the reader refuses, a failed write.
bool create_idb_from_loader(std::string loader_path, std::string out_path);

// The same, leaving the block closed but uncommitted in `out` (opened here on
// `out_path`) for the caller to finish, commit and announce.
bool create_idb_from_loader(std::string loader_path, std::string out_path, OutputFile& out);

#endif  // LDRFORGE_IDB_LEGACY_IDB_H_
