#include "fileutil/param_file.h"

#include <vector>

#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/io_error.h"

bool fill_buffer_from_file(std::string path, uint8_t* buffer, uint32_t capacity) {
  File f;
  if (!f.Open(path, "rb")) {
    int err = LastErrno();
    PrintLine("Error:open %s failed,err=%d", path.c_str(), err);
    return false;
  }
  off_t length = -1;
  if (f.Seek(0, SEEK_END)) length = f.Tell();
  // Compared in full width: a huge file must not pass as its low 32 bits.
  if (length < 0 || static_cast<uint64_t>(length) > capacity) {
    PrintLine("Error:read %sfailed,buffer is not enough", path.c_str());
    return false;
  }
  // Read into scratch first so a failed read leaves the caller's block as it was.
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!f.Seek(0, SEEK_SET) || f.Read(bytes.data(), bytes.size()) != bytes.size()) {
    int err = LastErrno();
    PrintLine("Error:open %s failed,err=%d", path.c_str(), err);
    return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) buffer[i] = bytes[i];
  return true;
}
