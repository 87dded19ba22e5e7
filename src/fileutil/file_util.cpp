#include "fileutil/file_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileutil/console.h"
#include "fileutil/file.h"

bool exist_file(std::string path) { return access(path.c_str(), F_OK) == 0; }

bool exist_dir(std::string path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return true;
  }
  return errno != ENOENT;
}

void copy_file(std::string source, std::string destination) {
  struct stat src_st;
  struct stat dst_st;
  if (stat(source.c_str(), &src_st) == 0 && stat(destination.c_str(), &dst_st) == 0 &&
      src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) {
    return;  // Truncating the destination would destroy the source.
  }
  File in;
  if (!in.Open(source, "rb")) return;
  File out;
  if (!out.Open(destination, "wb")) {
    if (!exist_file(destination)) return;
    remove_file(destination);
    if (!out.Open(destination, "wb")) return;
  }
  char chunk[1 << 16];
  size_t n;
  while ((n = in.Read(chunk, sizeof chunk)) > 0) {
    if (!out.Write(chunk, n)) return;
  }
  out.Close();
}

int create_dir(std::string path) { return mkdir(path.c_str(), 0755) == 0 ? 0 : -1; }

struct tm get_now_time() {
  time_t now = time(nullptr);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  localtime_r(&now, &local);
  return local;
}

SourceDateEpoch ReadSourceDateEpoch(time_t* seconds, std::string* text) {
  const char* env = std::getenv("SOURCE_DATE_EPOCH");
  if (env == nullptr || *env == '\0') return SourceDateEpoch::kUnset;
  if (text != nullptr) *text = env;
  // 9999-12-31 23:59:59 UTC: the header's year field goes up to 9999.
  constexpr int64_t kLast = 253402300799;
  int64_t value = 0;
  for (const char* p = env; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return SourceDateEpoch::kInvalid;
    value = value * 10 + (*p - '0');
    if (value > kLast) return SourceDateEpoch::kInvalid;  // also stops any overflow
  }
  if (seconds != nullptr) *seconds = static_cast<time_t>(value);
  return SourceDateEpoch::kValid;
}

struct tm get_release_time() {
  time_t seconds = 0;
  if (ReadSourceDateEpoch(&seconds, nullptr) != SourceDateEpoch::kValid) return get_now_time();
  struct tm utc;
  std::memset(&utc, 0, sizeof utc);
  gmtime_r(&seconds, &utc);
  return utc;
}

std::string get_program_dir() {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  char buf[256] = {};
  // At most 255 bytes of text, so the buffer always stays terminated.
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n >= 0) {
    char* slash = std::strrchr(buf, '/');
    if (slash != nullptr) *slash = '\0';
    return std::string(buf);
  }
  char cwd[256] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  return std::string(cwd);
}

int remove_file(std::string path) { return std::remove(path.c_str()) == 0 ? 0 : -1; }

int get_file_size(std::string path) {
  File f;
  if (!f.Open(path, "rb")) {
    int err = errno;
    PrintLine("Error:open %s failed,err=%d", path.c_str(), err);
    return -1;
  }
  off_t size = -1;
  if (f.Seek(0, SEEK_END)) size = f.Tell();
  if (size < 0) {
    int err = errno;
    PrintLine("Error:open %s failed,err=%d", path.c_str(), err);
    return -1;
  }
  // The result is a signed 32-bit size; a larger file must not wrap into a
  // small or negative one that callers would take for a real length.
  if (size > 0x7FFFFFFF) {
    PrintLine("Error:%s is too large", path.c_str());
    return -1;
  }
  return static_cast<int>(size);
}

bool SaveBufferToFile(std::string path, const uint8_t* buffer, int length) {
  File f;
  if (!f.Open(path, "wb")) return false;
  bool ok = true;
  if (length > 0) ok = f.Write(buffer, static_cast<size_t>(length));
  int err = errno;
  if (!f.Close()) return false;
  errno = err;
  return ok;
}
