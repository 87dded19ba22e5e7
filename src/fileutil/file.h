// A stdio stream owned by one object: closed by the destructor as a last
// resort, while paths that care about the result call Close() themselves.
#ifndef LDRFORGE_FILEUTIL_FILE_H_
#define LDRFORGE_FILEUTIL_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `path` with an fopen mode ("rb", "wb", "wb+", "rb+"). On failure
  // returns false and leaves errno as the system set it; a directory never
  // opens (errno EISDIR).
  bool Open(const std::string& path, const char* mode);
  bool is_open() const { return fp_ != nullptr; }
  // Takes ownership of an open stream (closing any held before).
  void Attach(FILE* fp);

  // Reads up to `n` bytes; returns the count read.
  size_t Read(void* buf, size_t n);
  // Writes `n` bytes; true when all were written.
  bool Write(const void* buf, size_t n);
  bool Seek(off_t offset, int whence);
  off_t Tell();
  bool Error() const;
  // Flushes and closes; false (errno set) when either failed.
  bool Close();
  // fstat of the open stream; false (errno set) when it fails or none is open.
  bool Stat(struct stat* st) const;
  // The descriptor under the stream, or -1 when none is open.
  int Fd() const;

 private:
  FILE* fp_ = nullptr;
};

// Writes `n` bytes to `f`, then closes it (also after a failed write). 0, or
// the errno of the first failure (see io_error.h).
int WriteAndClose(File& f, const void* data, size_t n);

#endif  // LDRFORGE_FILEUTIL_FILE_H_
