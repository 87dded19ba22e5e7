#include "fileutil/param_file.h"

#include <vector>

#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/io_error.h"

bool fill_buffer_from_file(std::string path, uint8_t* buffer, uint32_t capacity, Lines& said) {
  File f;
  if (!f.Open(path, "rb")) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:open %s failed,err=%d", path.c_str(), err));
  }
  // Read, not sized by a seek: /proc files report 0, a pipe cannot seek, a
  // device may never end. At most one byte past the capacity tells "too
  // large" apart.
  std::vector<uint8_t> bytes(static_cast<size_t>(capacity) + 1);
  errno = 0;
  size_t length = f.Read(bytes.data(), bytes.size());
  if (f.Error()) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:open %s failed,err=%d", path.c_str(), err));
  }
  if (length > capacity) {
    return said.Fail(StringPrintf("Error:read %sfailed,buffer is not enough", path.c_str()));
  }
  for (size_t i = 0; i < length; ++i) buffer[i] = bytes[i];
  return true;
}

bool fill_buffer_from_file(std::string path, uint8_t* buffer, uint32_t capacity) {
  Lines said;
  bool ok = fill_buffer_from_file(std::move(path), buffer, capacity, said);
  PrintLines(said);
  return ok;
}
