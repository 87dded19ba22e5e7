#include "idb/idb_units.h"

#include <cerrno>
#include <cinttypes>

#include "checksum/rc4.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/output_file.h"

void IdbPerSectorRc4(uint8_t* data, size_t length) {
  for (size_t pos = 0; pos < length; pos += kIdbSectorSize) {
    size_t piece = length - pos < kIdbSectorSize ? length - pos : kIdbSectorSize;
    P_RC4(data + pos, static_cast<uint32_t>(piece));
  }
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

int IdbCommit(OutputFile& out) { return out.Commit() ? 0 : IdbLastErrno(); }

int IdbWriteAndClose(OutputFile& out, const uint8_t* data, size_t length) {
  int err = 0;
  if (!out.file().Write(data, length)) err = IdbLastErrno();
  if (!out.Close() && err == 0) err = IdbLastErrno();
  return err;
}
