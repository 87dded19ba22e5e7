// New-ID-block mode of the packer: the "UsbHead" and "FlashHead" entries.
#ifndef LDRFORGE_PACKER_HEAD_FILES_H_
#define LDRFORGE_PACKER_HEAD_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fileutil/scratch_dir.h"
#include "packer/pack_assembly.h"

// Builds UsbHead.bin (over the 471 and 472 inputs) and FlashHead.bin (over
// the loader inputs) with CreateNewIDB inside `scratch` (created here when
// needed) and inserts their paths at the front of `files471` and
// `files_loader`. Returns kPackOk, or kPackHeadFilesFailed after printing
// the reason. The files go away with `scratch`.
int BuildHeadFiles(ScratchDir& scratch, std::vector<std::string>& files471,
                   const std::vector<std::string>& files472, std::vector<std::string>& files_loader,
                   bool sm3, bool keep_key, const uint32_t* boot0_param,
                   const uint32_t* boot1_param, const uint32_t* loader_param);

// The same two heads built in memory over the entries' plain bytes:
// `usb_head` over `entries471` and `entries472`, `flash_head` over
// `entries_loader` (with `loader_param`). Reads every input once; nothing
// touches a file. Returns 0, or -11 after printing the reason with the
// lines BuildHeadFiles prints.
int BuildHeads(const std::vector<PlannedEntry>& entries471,
               const std::vector<PlannedEntry>& entries472,
               const std::vector<PlannedEntry>& entries_loader, bool sm3, bool keep_key,
               const uint32_t* boot0_param, const uint32_t* boot1_param,
               const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
               std::vector<uint8_t>& flash_head);

#endif  // LDRFORGE_PACKER_HEAD_FILES_H_
