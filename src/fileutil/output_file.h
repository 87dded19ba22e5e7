// An output file that replaces the file at its path only when complete.
//
// A regular output (or a missing one) is written to a new temporary file
// ".<name>.XXXXXX" beside it and renamed over it by Commit(), so a failed or
// interrupted run leaves the previous file byte for byte as it was; the
// temporary file is removed by the destructor and, through signal_cleanup.h,
// on SIGINT/SIGTERM/SIGHUP. A symbolic link at the path is followed to the
// file it names, which is the one replaced (the link stays). Anything that is
// not a regular file (a device, a FIFO, a descriptor link such as
// /dev/stdout) is written directly. When the directory forbids new files
// (EACCES, EPERM, EROFS) but the existing output is writable, the output is
// written in place; any other failure to create the temporary file (no
// space, no free inode, a quota) fails Open() and leaves the output alone.
#ifndef LDRFORGE_FILEUTIL_OUTPUT_FILE_H_
#define LDRFORGE_FILEUTIL_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileutil/file.h"

class OutputFile {
 public:
  enum class Policy {
    // As described above.
    kReplaceTarget,
    // Always a new file renamed over `path`: whatever is at `path` (a link,
    // a hard link, a device) is replaced, never opened.
    kNewFileOnly,
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares `path` for writing, readable too (the 2K interleave reads the
  // block back). False with errno as creating the file with fopen "wb" would
  // have set it: ENOENT for a missing directory, EISDIR for a directory,
  // EACCES when the output may not be written; ENOSPC, EDQUOT and the like
  // when the temporary file cannot be made.
  bool Open(const std::string& path, Policy policy = Policy::kReplaceTarget);

  // Before Open(): what is written to file() is kept in memory, seeks
  // included, instead of going to the output, so that it can be turned into
  // the final bytes (the 2K interleave) without reading the output back,
  // which a FIFO or device cannot do. After Close() the bytes are in held(),
  // and the final ones are written to destination(), which Commit() closes.
  void HoldInMemory() { hold_ = true; }
  bool holding() const { return hold_; }
  const std::vector<uint8_t>& held() const { return held_; }
  File& destination() { return dest_; }

  File& file() { return file_; }
  // Where the bytes go until Commit(): the temporary file, or the output
  // itself when written directly or in place.
  const std::string& write_path() const { return write_path_; }

  // Flushes and closes the stream, keeping the result uncommitted. False
  // with errno set when writing or closing failed.
  bool Close();
  // Close() if still open (and the destination of held bytes), then puts the
  // result at the output path. False
  // with errno set; the temporary file is then removed.
  bool Commit();
  // Drops an uncommitted result (also done by the destructor).
  void Discard();

 private:
  bool StartHolding();

  File file_;
  bool hold_ = false;
  File dest_;
  std::vector<uint8_t> held_;
  std::string write_path_;
  bool temporary_ = false;
  bool closed_ok_ = false;
  mode_t mode_ = 0;
  std::string target_;
  int cleanup_slot_ = -1;
};

// For tests: the temporary file is made by `make` (the contract of
// mkostemp) instead of mkostemp; null restores it. Returns the previous one.
using MakeTempFn = int (*)(char* templ, int flags);
MakeTempFn SetMakeTempForTesting(MakeTempFn make);

// Writes `n` bytes to `out`, then closes it uncommitted (also after a failed
// write). 0, or the errno of the first failure (see io_error.h).
int WriteAndClose(OutputFile& out, const void* data, size_t n);

#endif  // LDRFORGE_FILEUTIL_OUTPUT_FILE_H_
