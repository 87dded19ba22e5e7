#include "idb/idb_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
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

// Takes the size of `path` and reads it into a padded area. False with why
// in `said` (the size line as get_file_size gives it).
bool ReadCodeArea(const std::string& path, CodeArea& area, File& in, Lines& said) {
  int size = get_file_size(path, said);
  if (size == -1) return false;
  area.sectors = IdbSectorCount(static_cast<uint32_t>(size));
  if (!IdbCodeAreaFits(path, area.sectors, said)) return false;
  area.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(area.sectors) * kIdbSectorSize);
  if (!in.Open(path, "rb")) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:open %s failed,err=%d", path.c_str(), err));
  }
  // Zero padding in place of missing bytes would pass for code.
  if (in.Read(area.bytes.get(), static_cast<size_t>(size)) != static_cast<size_t>(size)) {
    return said.Fail("Error:read " + path + " failed");
  }
  if (!AtEnd(in)) return said.Fail("Error:" + path + " changed while it was read");
  return true;
}

}  // namespace

bool create_idb_from_files(std::vector<std::string>& files, std::string out_path) {
  Lines said;
  OutputFile out;
  const bool built = create_idb_from_files(files, out_path, out, said);
  return IdbCommitAndPrint(built, out, out_path, IdbWriteFailedLine, said);
}

bool create_idb_from_files(std::vector<std::string>& files, std::string out_path, OutputFile& out,
                           Lines& said) {
  // The block replaces the output: an input that is the output would be
  // gone.
  for (const std::string& path : files) {
    if (SameFileOrPath(out_path, path)) return said.Fail(OutputIsInputLine(out_path));
  }
  if (RefuseStandardOutput(out_path, said)) return false;
  said.Add("Creating new idblock from files...");
  CodeArea data;
  CodeArea code;
  {
    File in;
    if (!ReadCodeArea(files[0], data, in, said)) return false;
  }
  // The second input stays open until the block is written.
  File second;
  if (!ReadCodeArea(files[1], code, second, said)) return false;
  uint32_t total = data.sectors + kLegacyIdbHeadSectors + code.sectors;
  if (!IdbTotalFits(total, said)) return false;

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
    return said.Fail(StringPrintf("Error:create %sfailed,err=%d", out_path.c_str(), err));
  }
  if (int err = WriteAndClose(out, image.data(), image.size()); err != 0) {
    return said.Fail(IdbWriteFailedLine(out_path, err));
  }
  return true;
}

namespace {

constexpr char kWrongAlignLine[] = "Error:failed to interleave 2k,err=wrong align ";

}  // namespace

bool interleave_2k(std::span<const uint8_t> block, File& out, Lines& said) {
  if ((block.size() & (kIdbBlockSize - 1)) != 0) return said.Fail(kWrongAlignLine);
  static const uint8_t kBlank[kIdbBlockSize] = {};
  FirstErrno err;
  for (size_t page = 0; page < block.size() && err.value() == 0; page += kIdbBlockSize) {
    err.Note(out.Write(block.data() + page, kIdbBlockSize) && out.Write(kBlank, kIdbBlockSize));
  }
  err.Note(out.Close());
  if (err.value() != 0) {
    return said.Fail(StringPrintf("Error:failed to interleave 2k,err=%d", err.value()));
  }
  return true;
}

bool interleave_2k_file(std::string path, Lines& said) {
  uint32_t size = static_cast<uint32_t>(get_file_size(path, said));
  if ((size & (kIdbBlockSize - 1)) != 0) return said.Fail(kWrongAlignLine);
  std::vector<uint8_t> buffer(size);
  File file;
  if (!file.Open(path, "rb+")) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:open %sfailed,err=%d", path.c_str(), err));
  }
  errno = 0;
  if (file.Read(buffer.data(), size) != size || !file.Seek(0, SEEK_SET)) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:failed to interleave 2k,err=%d", err));
  }
  return interleave_2k(buffer, file, said);
}

bool interleave_2k_file(std::string path) {
  Lines said;
  bool ok = interleave_2k_file(std::move(path), said);
  PrintLines(said);
  return ok;
}
