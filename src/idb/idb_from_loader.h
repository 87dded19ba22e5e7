// ID blocks made from a loader image: the choice between the formats (the
// new format when the image has a "FlashHead" loader entry, else the legacy
// one from "FlashData" and "FlashBoot") and the assembly of either from the
// image's stored entries. The layouts themselves are in legacy_idb.h and
// new_idb.h.
#ifndef LDRFORGE_IDB_IDB_FROM_LOADER_H_
#define LDRFORGE_IDB_IDB_FROM_LOADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileutil/lines.h"

class CZQBoot;
class OutputFile;
struct IdbPlan;

// Codes of create_idblock and plan_idblock.
constexpr int kIdblockOk = 0;
constexpr int kIdblockNoFlashBoot = -1;
constexpr int kIdblockFlashBootUnreadable = -2;
constexpr int kIdblockNoFlashData = -3;
constexpr int kIdblockFlashDataUnreadable = -4;
// create_idb_from_loader's code for a FlashHead entry of recorded size 0
// (the same number as kIdblockFlashDataUnreadable).
constexpr int kIdblockEmptyFlashHead = -4;

// Codes of create_new_idblock and plan_new_idblock.
constexpr int kNewIdbOk = 0;
constexpr int kNewIdbNoHead = -1;           // no "FlashHead" loader entry
constexpr int kNewIdbHeadUnreadable = -2;   // FlashHead data cannot be read
constexpr int kNewIdbEntryUnreadable = -3;  // another loader entry cannot be read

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

// Fills `image` (zero-filled, compute_idb_total_sector(boot, data_sectors,
// boot_sectors, 0) x 512 bytes) with the legacy ID block of the loader
// entries "FlashData" and "FlashBoot", whose recorded sizes and sector counts
// are given. Prints nothing; returns a kIdblock* code. For callers of the
// library: the commands write the block from plan_idblock's pieces instead.
int create_idblock(CZQBoot* boot, uint8_t* image, uint16_t data_sectors, uint16_t boot_sectors,
                   uint32_t data_size, uint32_t boot_size);

// The same block as pieces viewing the image in `boot` (which must outlive
// `plan`) and plan.head; the same codes. plan.total is the caller's.
int plan_idblock(CZQBoot* boot, IdbPlan& plan, uint16_t data_sectors, uint16_t boot_sectors,
                 uint32_t data_size, uint32_t boot_size);

// Fills `image` (zero-filled, compute_idb_total_sector(boot, 0, 0,
// head_sectors) x 512 bytes) with the FlashHead entry's `head_size` bytes,
// then every other loader entry padded to whole blocks, unscrambled per
// sector when the image's RC4-disable flag is set. Prints nothing; returns a
// kNewIdb* code. For callers of the library: the commands write the block
// from plan_new_idblock's pieces instead.
int create_new_idblock(CZQBoot* boot, uint8_t* image, uint16_t head_sectors, uint32_t head_size);

// The same block as pieces viewing the image in `boot` (which must outlive
// `plan`), with plan.total set; the same codes.
int plan_new_idblock(CZQBoot* boot, IdbPlan& plan, uint16_t head_sectors, uint32_t head_size);

// The in-memory part of create_idb_from_loader: reads the loader image in
// `image` (`size` bytes, owned from now on) and assembles its ID block,
// new-format when it has a "FlashHead" loader entry, else legacy, into
// `idb`. Adds the progress line to `said`; false with why after it.
bool assemble_idb_from_loader(std::unique_ptr<uint8_t[]> image, uint32_t size,
                              std::vector<uint8_t>& idb, Lines& said);

// Reads the loader image at `loader_path` and writes its ID block to
// `out_path`, which is replaced only by a complete block. Prints progress
// and errors; false when it failed: an output that names the input, a
// loader file that cannot be read whole, an image the reader refuses, a
// failed write.
bool create_idb_from_loader(std::string loader_path, std::string out_path);

// The same, leaving the block closed but uncommitted in `out` (opened here on
// `out_path`) for the caller to finish, commit and announce, and adding its
// lines to `said` instead of printing them (false: the last tells why).
bool create_idb_from_loader(std::string loader_path, std::string out_path, OutputFile& out,
                            Lines& said);

#endif  // LDRFORGE_IDB_IDB_FROM_LOADER_H_
