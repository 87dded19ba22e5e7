// New-ID-block mode of the packer: the "UsbHead" and "FlashHead" entries.
#ifndef LDRFORGE_LOADER_HEAD_FILES_H_
#define LDRFORGE_LOADER_HEAD_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fileutil/scratch_dir.h"

// Builds UsbHead.bin (over the 471 and 472 inputs) and FlashHead.bin (over
// the loader inputs) with CreateNewIDB inside `scratch` (created here when
// needed) and inserts their paths at the front of `files471` and
// `files_loader`. Returns kPackOk, or kPackHeadFilesFailed after printing
// the reason. The files go away with `scratch`.
int BuildHeadFiles(ScratchDir& scratch, std::vector<std::string>& files471,
                   const std::vector<std::string>& files472,
                   std::vector<std::string>& files_loader, bool sm3, bool keep_key,
                   const uint32_t* boot0_param, const uint32_t* boot1_param,
                   const uint32_t* loader_param);

#endif  // LDRFORGE_LOADER_HEAD_FILES_H_
