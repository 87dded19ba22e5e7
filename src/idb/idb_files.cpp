#include "idb/idb_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"

namespace {

// One input of the legacy block: its bytes zero-padded to whole blocks.
struct CodeArea {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t sectors = 0;
};

// Takes the size of `path` and reads it into a padded area. False after
// printing why (the size message comes from get_file_size).
bool ReadCodeArea(const std::string& path, CodeArea& area, File& in) {
  int size = get_file_size(path);
  if (size == -1) return false;
  area.sectors = IdbSectorCount(static_cast<uint32_t>(size));
  if (!IdbCodeAreaFits(path, area.sectors)) return false;
  area.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(area.sectors) * kIdbSectorSize);
  if (!in.Open(path, "rb")) {
    int err = LastErrno();
    PrintLine("Error:open %s failed,err=%d", path.c_str(), err);
    return false;
  }
  // Zero padding in place of missing bytes would pass for code.
  if (in.Read(area.bytes.get(), static_cast<size_t>(size)) != static_cast<size_t>(size)) {
    PrintLine("Error:read %s failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool create_idb_from_files(std::vector<std::string>& files, std::string out_path) {
  OutputFile out;
  if (!create_idb_from_files(files, out_path, out)) return false;
  if (int err = IdbCommit(out); err != 0) {
    PrintLine("Error:write %s failed,err=%d", out_path.c_str(), err);
    return false;
  }
  IdbAnnounceSaved(out_path);
  return true;
}

bool create_idb_from_files(std::vector<std::string>& files, std::string out_path, OutputFile& out) {
  // The block replaces the output: an input that is the output would be
  // gone.
  for (const std::string& path : files) {
    if (SameFileOrPath(out_path, path)) {
      PrintOutputIsInput(out_path);
      return false;
    }
  }
  if (RefuseStandardOutput(out_path)) return false;
  PrintLine("Creating new idblock from files...");
  CodeArea data;
  CodeArea code;
  {
    File in;
    if (!ReadCodeArea(files[0], data, in)) return false;
  }
  // The second input stays open until the block is written.
  File second;
  if (!ReadCodeArea(files[1], code, second)) return false;
  uint32_t total = data.sectors + kLegacyIdbHeadSectors + code.sectors;
  if (!IdbTotalFits(total)) return false;

  std::vector<uint8_t> image(static_cast<size_t>(total) * kIdbSectorSize, 0);
  MakeLegacyIdbHead(false, image.data(), static_cast<uint16_t>(data.sectors),
                    static_cast<uint16_t>(code.sectors));
  // The inputs are plain code: the areas always hold them scrambled, padding
  // included, which is what a mark of 0 tells the device.
  size_t data_bytes = static_cast<size_t>(data.sectors) * kIdbSectorSize;
  size_t code_bytes = static_cast<size_t>(code.sectors) * kIdbSectorSize;
  IdbPerSectorRc4(data.bytes.get(), data_bytes);
  IdbPerSectorRc4(code.bytes.get(), code_bytes);
  uint8_t* data_area = image.data() + size_t{kLegacyIdbHeadSectors} * kIdbSectorSize;
  if (data_bytes != 0) std::memcpy(data_area, data.bytes.get(), data_bytes);
  if (code_bytes != 0) std::memcpy(data_area + data_bytes, code.bytes.get(), code_bytes);

  if (!out.Open(out_path)) {
    int err = LastErrno();
    PrintLine("Error:create %sfailed,err=%d", out_path.c_str(), err);
    return false;
  }
  if (int err = WriteAndClose(out, image.data(), image.size()); err != 0) {
    PrintLine("Error:write %s failed,err=%d", out_path.c_str(), err);
    return false;
  }
  return true;
}

bool interleave_2k(std::span<const uint8_t> block, File& out) {
  if ((block.size() & (kIdbBlockSize - 1)) != 0) {
    PrintLine("Error:failed to interleave 2k,err=wrong align ");
    return false;
  }
  static const uint8_t kBlank[kIdbBlockSize] = {};
  FirstErrno err;
  for (size_t page = 0; page < block.size() && err.value() == 0; page += kIdbBlockSize) {
    err.Note(out.Write(block.data() + page, kIdbBlockSize) && out.Write(kBlank, kIdbBlockSize));
  }
  err.Note(out.Close());
  if (err.value() != 0) {
    PrintLine("Error:failed to interleave 2k,err=%d", err.value());
    return false;
  }
  return true;
}

bool interleave_2k_file(std::string path) {
  uint32_t size = static_cast<uint32_t>(get_file_size(path));
  if ((size & (kIdbBlockSize - 1)) != 0) {
    PrintLine("Error:failed to interleave 2k,err=wrong align ");
    return false;
  }
  std::vector<uint8_t> buffer(size);
  File file;
  if (!file.Open(path, "rb+")) {
    int err = LastErrno();
    PrintLine("Error:open %sfailed,err=%d", path.c_str(), err);
    return false;
  }
  errno = 0;
  if (file.Read(buffer.data(), size) != size || !file.Seek(0, SEEK_SET)) {
    int err = LastErrno();
    PrintLine("Error:failed to interleave 2k,err=%d", err);
    return false;
  }
  return interleave_2k(buffer, file);
}
