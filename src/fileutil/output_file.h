// An output file, opened by the one rule every command follows, decided by
// what is at the path (PlanOutput):
// - a regular file or nothing: written to a new temporary file
//   ".<name>.XXXXXX" beside it and renamed over it by Commit(), so a failed
//   or interrupted run leaves the previous file byte for byte as it was; a
//   replaced file keeps its mode and, where the system allows, its owner.
//   The temporary file is removed by the destructor and, through
//   signal_cleanup.h, on SIGINT/SIGTERM/SIGHUP. When the directory forbids
//   new files (EACCES, EPERM, EROFS) but the existing output is writable, it
//   is written in place; any other failure to create the temporary file (no
//   space, no free inode, a quota) fails Open() and leaves the output alone.
//   Another name of the same file (a hard link) keeps the previous bytes.
// - a device or a FIFO: written directly.
// - a symbolic link: the rules apply to the file it names (the link stays).
// - this process's own standard output: refused; the bytes would be mixed
//   with the lines printed.
#ifndef LDRFORGE_FILEUTIL_OUTPUT_FILE_H_
#define LDRFORGE_FILEUTIL_OUTPUT_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileutil/file.h"

// How an output is written.
enum class OutputWay {
  kReplace,         // a temporary file renamed over `target`
  kDirect,          // `target` opened and written as it is
  kStandardOutput,  // refused
};

struct OutputPlan {
  OutputWay way = OutputWay::kReplace;
  // The path with its links followed: the file replaced or written.
  std::string target;
  // A regular file is at `target`; `st` is its status.
  bool exists = false;
  struct stat st = {};
};

// Decides how `path` is written, by what is there now. False, with errno,
// for a path no output can have: empty (ENOENT), holding a NUL (EINVAL), a
// directory (EISDIR), links that do not end (ELOOP).
bool PlanOutput(const std::string& path, OutputPlan* plan);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares `path` for writing, readable too (the 2K interleave reads the
  // block back). False with errno as creating the file with fopen "wb" would
  // have set it: ENOENT for a missing directory, EISDIR for a directory,
  // EACCES when the output may not be written; ENOSPC, EDQUOT and the like
  // when the temporary file cannot be made.
  // When `path` is this process's standard output, false with
  // standard_output() true (errno EINVAL). `reading`, when given, is a file
  // the run reads while it writes (an image updated in place): when the
  // output is that file, it is only ever replaced by a temporary file, and
  // Open() fails where it would be written directly (EBUSY) or in place
  // (the errno of the temporary file).
  bool Open(const std::string& path, const struct stat* reading = nullptr);
  bool standard_output() const { return standard_output_; }
  // True while the bytes go to a temporary file: the output itself is
  // touched only by Commit(). False when written directly or in place.
  bool replaces() const { return temporary_; }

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
  bool OpenDirectly(const std::string& path);
  bool OpenTemporary(const OutputPlan& plan, bool in_place_allowed);

  File file_;
  bool hold_ = false;
  File dest_;
  std::vector<uint8_t> held_;
  std::string write_path_;
  bool temporary_ = false;
  bool closed_ok_ = false;
  bool standard_output_ = false;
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
