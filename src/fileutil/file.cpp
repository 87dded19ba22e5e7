/*
 * Wraps a single owned stdio stream in a move-only File. A move hands over the pointer and leaves
 * the source null, so exactly one object closes the stream. Open and Attach close any stream
 * already held first. Close reports stream errors as well as fclose failure. WriteAndClose
 * combines the two steps through FirstErrno, keeping the errno of whichever step failed first.
 */
#include "fileutil/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "fileutil/io_error.h"

File::~File() {
  if (fp_ != nullptr) {
    std::fclose(fp_);  // Result ignored: callers that care called Close().
  }
}

// Leaving other null keeps its destructor from closing the stream this object now owns.
File::File(File&& other) noexcept : fp_(std::exchange(other.fp_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  // Without this guard, a self-move would close fp_ and then keep the closed pointer.
  if (this != &other) {
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = std::exchange(other.fp_, nullptr);
  }
  return *this;
}

bool File::Open(const std::string& path, const char* mode) {
  // The old stream is closed even when the new open then fails, leaving the object empty.
  if (fp_ != nullptr) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  // The system would take the name to end at a NUL byte.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  fp_ = std::fopen(path.c_str(), mode);
  if (fp_ == nullptr) return false;
  // fopen accepts a directory for reading and only the reads fail; refuse it
  // here, as the system does for writing.
  struct stat st;
  // If fstat fails, the stream stays open and Open reports success.
  if (fstat(fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(fp_);
    fp_ = nullptr;
    errno = EISDIR;
    return false;
  }
  return true;
}

void File::Attach(FILE* fp) {
  if (fp_ != nullptr) std::fclose(fp_);
  fp_ = fp;
}

size_t File::Read(void* buf, size_t n) {
  if (fp_ == nullptr || n == 0) return 0;
  return std::fread(buf, 1, n, fp_);
}

bool File::Write(const void* buf, size_t n) {
  if (fp_ == nullptr) return false;
  if (n == 0) return true;
  return std::fwrite(buf, 1, n, fp_) == n;
}

bool File::Seek(off_t offset, int whence) {
  return fp_ != nullptr && fseeko(fp_, offset, whence) == 0;
}

off_t File::Tell() { return fp_ == nullptr ? -1 : ftello(fp_); }

bool File::Error() const { return fp_ != nullptr && std::ferror(fp_) != 0; }

bool File::Close() {
  if (fp_ == nullptr) return true;
  // The error flag must be read before fclose, since a closed stream can no longer be queried.
  bool ok = std::ferror(fp_) == 0;
  if (std::fclose(fp_) != 0) ok = false;
  fp_ = nullptr;
  return ok;
}

bool File::Stat(struct stat* st) const {
  if (fp_ == nullptr) {
    errno = EBADF;
    return false;
  }
  return fstat(fileno(fp_), st) == 0;
}

int WriteAndClose(File& f, const void* data, size_t n) {
  FirstErrno err;
  err.Note(f.Write(data, n));
  // Close runs even after a failed Write, so the stream is always released.
  err.Note(f.Close());
  return err.value();
}

int File::Fd() const { return fp_ != nullptr ? fileno(fp_) : -1; }
