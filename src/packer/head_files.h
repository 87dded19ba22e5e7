// New-ID-block mode of the packer: the heads of its "UsbHead" and
// "FlashHead" entries, built in memory.
#ifndef LDRFORGE_PACKER_HEAD_FILES_H_
#define LDRFORGE_PACKER_HEAD_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fileutil/lines.h"
#include "packer/pack_assembly.h"

// The two heads over input files, built in memory: `usb_head` over
// `files471` and `files472`, `flash_head` over `files_loader` (with
// `loader_param`), each input read once. Returns kPackOk, or
// kPackHeadFilesFailed with the lines that tell why in `said`: what failed
// inside, if anything, then the side's line.
int BuildHeadsOfFiles(const std::vector<std::string>& files471,
                      const std::vector<std::string>& files472,
                      const std::vector<std::string>& files_loader, bool sm3, bool keep_key,
                      const uint32_t* boot0_param, const uint32_t* boot1_param,
                      const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
                      std::vector<uint8_t>& flash_head, Lines& said);

// The same two heads over entry inputs already named (their plain bytes).
// Reads every input once; nothing touches a file. Returns kPackOk, or
// kPackHeadFilesFailed with the lines that tell why in `said`, as
// BuildHeadsOfFiles gives them.
int BuildHeads(const std::vector<PlannedEntry>& entries471,
               const std::vector<PlannedEntry>& entries472,
               const std::vector<PlannedEntry>& entries_loader, bool sm3, bool keep_key,
               const uint32_t* boot0_param, const uint32_t* boot1_param,
               const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
               std::vector<uint8_t>& flash_head, Lines& said);

#endif  // LDRFORGE_PACKER_HEAD_FILES_H_
