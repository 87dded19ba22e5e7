// File and path helpers shared by the commands, the packer and the ID-block
// builders. Paths are used as given: relative to the working directory.
#ifndef LDRFORGE_FILEUTIL_FILE_UTIL_H_
#define LDRFORGE_FILEUTIL_FILE_UTIL_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fileutil/lines.h"

class File;

// True when `path` exists (directories too); a dangling link gives false.
bool exist_file(std::string path);

// False only when the system says `path` does not exist; a regular file or an
// unreadable directory counts as present.
bool exist_dir(std::string path);

// Makes `destination` a byte-for-byte copy of `source`. Reports nothing:
// false, with errno set, when the source cannot be read whole (a regular
// file that yields other than its size gives EIO) or the copy cannot be
// created, written or closed (a full disk, say); the destination may then
// hold part of the bytes. For callers of the library: no command copies
// files (renamed inputs are packed from where they are).
bool copy_file(std::string source, std::string destination);

// One directory, mode 0755 before the umask. 0 on success, -1 on failure.
int create_dir(std::string path);

// Current local time, broken down (tm_year from 1900, tm_mon from 0).
struct tm get_now_time();

// SOURCE_DATE_EPOCH (the reproducible-builds convention): unset or empty,
// a valid number of seconds since 1970-01-01 UTC (decimal digits only, at
// most the last second of the year 9999), or anything else.
enum class SourceDateEpoch { kUnset, kValid, kInvalid };

// Reads the variable; `seconds` receives a valid value, `text` the value as
// set (either may be null).
SourceDateEpoch ReadSourceDateEpoch(time_t* seconds, std::string* text);

// The time a packed image records, broken down like get_now_time: the
// instant SOURCE_DATE_EPOCH names, in UTC, so that images do not depend on
// the host's clock or time zone; the local time now when the variable is
// unset, empty or invalid (commands refuse an invalid value beforehand).
struct tm get_release_time();

// Directory of the running executable without a trailing "/"; the working
// directory when the executable's link cannot be read; else "". For callers
// of the library: the commands write nothing beside the executable.
std::string get_program_dir();

// Removes a file or an empty directory. 0 on success, -1 on failure.
int remove_file(std::string path);

// The number of bytes `path` yields when read to its end: a size the system
// reports is never trusted (a /proc file reports 0, a sysfs file a page).
// Reading stops once past `limit`, which then comes back as limit + 1, so an
// endless input (/dev/zero) ends. -1 with errno when it cannot be opened or
// read (EISDIR for a directory).
int64_t ReadLength(const std::string& path, uint64_t limit);

// True when `f` has no byte left where its reader stopped (one more byte is
// read to tell): an input read for the length it was measured at did not
// grow meanwhile.
bool AtEnd(File& f);

// Size in bytes as ReadLength gives it, or -1 with "Error:open <path>
// failed,err=<errno>" (or "Error:<path> is too large" for 2 GiB and more)
// added to `said`.
int get_file_size(std::string path, Lines& said);
// The same, printing the line.
int get_file_size(std::string path);

// The path with every backslash replaced by a slash (input paths only).
std::string Slashes(std::string path);

// True when `a` and `b` both exist and are the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);
// The same for two stat results.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `a` and `b` name the same file: when both exist, they are the
// same file (device and inode); otherwise their absolute forms, with links
// of the existing part resolved and "." and ".." taken out, are equal. So
// an output that does not exist yet is still seen to be an input named
// another way. An empty path names nothing.
bool SameFileOrPath(const std::string& a, const std::string& b);

// True when `path` holds a NUL byte: the system would take the name to end
// there, so every helper here refuses such a path (errno EINVAL) rather than
// act on a shorter name.
inline bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// True when writing `path` would write this process's own standard output:
// a name of descriptor 1 (/dev/stdout, /proc/self/fd/1, /dev/fd/1), or, when
// standard output is a regular file or a FIFO, that same file (device and
// inode). A terminal or /dev/null that standard output also goes to is not
// counted: nothing there is a file that the lines would corrupt.
bool IsStandardOutput(const std::string& path);

// "Error:output file <shown> is one of the inputs": writing the output would
// destroy what is being read. `shown` is the path as the caller shows it.
std::string OutputIsInputLine(const std::string& shown);

// "Error:output file <shown> is the standard output".
std::string StandardOutputLine(const std::string& shown);

// True, with "Error:output file <path> is the standard output" added to
// `said`, when IsStandardOutput(path): the image and the progress lines
// would be mixed.
bool RefuseStandardOutput(const std::string& path, Lines& said);

// Creates or truncates `path` and writes `length` bytes. False when the file
// cannot be created, fewer bytes were written or closing failed (errno set to
// the first failure's; see io_error.h). For callers of the library: the
// commands write through OutputFile (output_file.h), which replaces a file
// only when the new one is complete.
bool SaveBufferToFile(std::string path, const uint8_t* buffer, int length);

// Writes all `n` bytes at `data` to descriptor `fd`, through interrupted and
// short writes. False, errno set, when not all could be written.
bool WriteAll(int fd, const void* data, size_t n);

#endif  // LDRFORGE_FILEUTIL_FILE_UTIL_H_
