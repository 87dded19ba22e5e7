// The loader packer: writes one loader image (see loader_format.h) from three
// ordered lists of input files.
#ifndef LDRFORGE_PACKER_PACK_LOADER_H_
#define LDRFORGE_PACKER_PACK_LOADER_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fileutil/lines.h"
#include "fileutil/statuses.h"
#include "loader/loader_format.h"
#include "packer/pack_assembly.h"

// Delays written into every 471 / 472 record, in ms. Set by the front end
// before packing; 0 unless set.
extern uint32_t g_471_sleep_ms;
extern uint32_t g_472_sleep_ms;

// What PackLoaderFiles and PackLoaderInMemory take beside the entries: the
// values of PackLoader, with the delays and the header time given.
struct PackSettings {
  std::string chip;
  std::string version;
  uint32_t rc4 = 0;
  bool sm3 = false;
  bool nidb = false;
  bool keep_key = false;
  const uint32_t* boot0_param = nullptr;
  const uint32_t* boot1_param = nullptr;
  const uint32_t* loader_param = nullptr;
  uint32_t delay471 = 0;
  uint32_t delay472 = 0;
  LoaderTime release_time;
};

// Packs `files471`, `files472` and `files_loader` (paths, in entry order)
// into the image `out` (replaced if present), stamped with the release time
// of get_release_time (SOURCE_DATE_EPOCH in UTC, else the local time).
// `chip` is the chip name with its leading "-" (e.g. -ZQBA), `version` a
// "major.minor" text; bit 0 of `rc4` marks loader entries for use
// unscrambled, bit 1 leaves 471/472 data unscrambled. With `nidb` the image
// gets the "LDR " magic and the heads built over the inputs go first, as
// the entries "UsbHead" (471) and "FlashHead" (loader); `sm3`, `keep_key`
// and the three parameter blocks only serve that step.
//
// Prints "Info:Pack loader ok." and returns kPackOk, or prints the reason and
// returns a PackStatus (statuses.h): the lines of PackLoaderFiles. On failure a file at `out` is
// left as it was (see output_file.h; an output that is not a regular file, or one written in place,
// may hold what was written before the failure).
int PackLoader(std::string chip, std::string version, std::vector<std::string>& files471,
               std::vector<std::string>& files472, std::vector<std::string>& files_loader,
               uint32_t rc4, bool sm3, bool nidb, bool keep_key, const uint32_t* boot0_param,
               const uint32_t* boot1_param, const uint32_t* loader_param, std::string out);

// The same with a given header time instead of the release time, so that
// tests can compare whole images byte for byte.
int PackLoader(std::string chip, std::string version, std::vector<std::string>& files471,
               std::vector<std::string>& files472, std::vector<std::string>& files_loader,
               uint32_t rc4, bool sm3, bool nidb, bool keep_key, const uint32_t* boot0_param,
               const uint32_t* boot1_param, const uint32_t* loader_param, std::string out,
               const LoaderTime& release_time);

// One entry's input file and the name of its entry (up to 20 characters).
class OutputFile;

struct PackFile {
  std::string path;
  std::string name;
};

// `paths` as PackLoader takes them: each entry named after its file
// (LoaderEntryName).
std::vector<PackFile> NamedAfterPaths(const std::vector<std::string>& paths);

// The image of PackLoader, with each entry's name given apart from its input
// file (so an input is packed under another name without a copy of it), and
// the delays and the header time in `s`. The same checks and codes; the
// lines PackLoader prints are added to `said` instead. With `held` the
// image is written there, complete and closed but not committed: the caller
// puts it in place (with another output made from it, say).
int PackLoaderFiles(const PackSettings& s, const std::vector<PackFile>& files471,
                    const std::vector<PackFile>& files472,
                    const std::vector<PackFile>& files_loader, const std::string& out, Lines& said,
                    OutputFile* held = nullptr);

// The image PackLoader would write for these settings, written to `sink`
// instead, from inputs already named (each entry's name, length and bytes).
// With `nidb` the heads are built in memory and put first, named UsbHead
// and FlashHead. Opens no file and prints nothing. Returns 0, or
// PackLoader's code with the lines PackLoader would print in `said`.
int PackLoaderInMemory(const PackSettings& s, std::vector<PlannedEntry> entries471,
                       std::vector<PlannedEntry> entries472,
                       std::vector<PlannedEntry> entries_loader, ImageSink& sink, Lines& said);

// The header time of a broken-down time (tm_year from 1900, tm_mon from 0).
LoaderTime LoaderTimeOf(const struct tm& time);

// The chip code of `chip` (with its leading "-", upper case) as the header
// holds it; false, with the reason in `said`, when it names no chip.
bool ChipCode(const std::string& chip, uint32_t& code, Lines& said);

// "major.minor" -> major << 8 | minor, each kept to 8 bits.
uint32_t VersionValue(const std::string& version);

// Packs the first four characters of `s` into a chip code, first character
// in the most significant byte, each taken as a signed 8-bit value; missing
// characters count as zero bytes. "1234" gives 0x31323334, "A" 0x41000000.
uint32_t GetChipValueFromString(std::string s);

#endif  // LDRFORGE_PACKER_PACK_LOADER_H_
