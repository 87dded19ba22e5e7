#include "idb/idb_units.h"

#include <cerrno>
#include <cinttypes>

#include "fileutil/console.h"
#include "fileutil/file.h"
#include "loader/loader_format.h"

// Per-sector scrambling is the rule of loader entry data.
static_assert(kIdbSectorSize == kLoaderRc4Block);

void IdbPerSectorRc4(uint8_t* data, size_t length) {
  ScrambleEntry(EntryScrambling::kPerBlock, data, length);
}

bool IdbCodeAreaFits(const std::string& what, uint64_t sectors) {
  if (sectors <= kIdbMaxSectors) return true;
  PrintLine("Error:code area %s is too large (%" PRIu64 " sectors,limit %u)", what.c_str(), sectors,
            kIdbMaxSectors);
  return false;
}

bool IdbTotalFits(uint64_t sectors) {
  if (sectors <= kIdbMaxSectors) return true;
  PrintLine("Error:idblock is too large (%" PRIu64 " sectors,limit %u)", sectors, kIdbMaxSectors);
  return false;
}

int IdbLastErrno() { return errno != 0 ? errno : EIO; }

int IdbWriteAndClose(File& out, const uint8_t* data, size_t length) {
  int err = 0;
  if (!out.Write(data, length)) err = IdbLastErrno();
  if (!out.Close() && err == 0) err = IdbLastErrno();
  return err;
}
