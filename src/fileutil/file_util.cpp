#include "fileutil/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/io_error.h"

namespace {

// For the helpers that answer with a flag: false, errno EINVAL.
bool RefuseNul() {
  errno = EINVAL;
  return false;
}

}  // namespace

bool exist_file(std::string path) {
  if (HasNul(path)) return RefuseNul();
  return access(path.c_str(), F_OK) == 0;
}

bool exist_dir(std::string path) {
  if (HasNul(path)) return RefuseNul();
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return true;
  }
  return errno != ENOENT;
}

bool copy_file(std::string source, std::string destination) {
  // Truncating the destination would destroy the source.
  if (SameFile(source, destination)) return true;
  File in;
  if (!in.Open(source, "rb")) return false;
  // A regular file must yield the size it reports (a sysfs attribute
  // reports a page and yields a few bytes; a file may change meanwhile).
  struct stat in_st;
  off_t expected = -1;
  if (in.Stat(&in_st) && S_ISREG(in_st.st_mode)) expected = in_st.st_size;
  File out;
  if (!out.Open(destination, "wb")) {
    if (!exist_file(destination)) return false;
    remove_file(destination);
    if (!out.Open(destination, "wb")) return false;
  }
  char chunk[1 << 16];
  size_t n;
  off_t copied = 0;
  errno = 0;
  while ((n = in.Read(chunk, sizeof chunk)) > 0) {
    if (!out.Write(chunk, n)) {
      if (errno == 0) errno = EIO;
      return false;
    }
    copied += static_cast<off_t>(n);
  }
  if (in.Error() || (expected >= 0 && copied != expected)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  // A full disk may only show when the buffered tail is flushed.
  if (!out.Close()) {
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}

int create_dir(std::string path) {
  if (HasNul(path)) {
    errno = EINVAL;
    return -1;
  }
  return mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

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

int remove_file(std::string path) {
  if (HasNul(path)) {
    errno = EINVAL;
    return -1;
  }
  return std::remove(path.c_str()) == 0 ? 0 : -1;
}

namespace {

// The bytes of `fd` from where it stands, counted by the kernel as it moves
// them to /dev/null, up to just past `limit`: no byte is copied. False when
// the file cannot be moved that way (most /proc files); `total` then counts
// what was moved before.
bool CountByMoving(int fd, uint64_t limit, uint64_t& total) {
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return false;
  constexpr size_t kStep = size_t{1} << 30;
  while (total <= limit) {
    const ssize_t n = sendfile(null_fd, fd, nullptr, kStep);
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

int64_t ReadLength(const std::string& path, uint64_t limit) {
  File f;
  if (!f.Open(path, "rb")) return -1;
  // A pipe or socket would be used up by the measuring: its data could not
  // be read after. Refused as an input that cannot be sized always was.
  struct stat st;
  if (fstat(f.Fd(), &st) != 0) return -1;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    errno = ESPIPE;
    return -1;
  }
  // Moved, not read, where the kernel can: measuring a large input then
  // costs next to nothing beside the read of its data.
  uint64_t total = 0;
  if (CountByMoving(f.Fd(), limit, total)) return static_cast<int64_t>(std::min(total, limit + 1));
  if (total != 0) return -1;
  std::vector<uint8_t> buf(size_t{1} << 16);
  while (total <= limit) {
    size_t n = f.Read(buf.data(), buf.size());
    if (n == 0) break;
    total += n;
  }
  if (f.Error()) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return static_cast<int64_t>(std::min(total, limit + 1));
}

bool AtEnd(File& f) {
  uint8_t extra = 0;
  return f.Read(&extra, 1) == 0 && !f.Error();
}

int get_file_size(std::string path, Lines& said) {
  // The result is a signed 32-bit size; a larger file must not wrap into a
  // small or negative one that callers would take for a real length.
  constexpr uint64_t kLimit = 0x7FFFFFFF;
  errno = 0;
  int64_t size = ReadLength(path, kLimit);
  if (size < 0) {
    int err = LastErrno();
    said.Add(StringPrintf("Error:open %s failed,err=%d", path.c_str(), err));
    return -1;
  }
  if (static_cast<uint64_t>(size) > kLimit) {
    said.Add(StringPrintf("Error:%s is too large", path.c_str()));
    return -1;
  }
  return static_cast<int>(size);
}

int get_file_size(std::string path) {
  Lines said;
  int size = get_file_size(std::move(path), said);
  PrintLines(said);
  return size;
}

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (HasNul(a) || HasNul(b)) return RefuseNul();
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && SameFile(sa, sb);
}

bool SameFileOrPath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  // Compared as texts: an output "x<NUL>y" is taken for the input "x" it
  // would otherwise write.
  if (HasNul(a) || HasNul(b)) return a.substr(0, a.find('\0')) == b.substr(0, b.find('\0'));
  struct stat sa;
  struct stat sb;
  bool a_exists = stat(a.c_str(), &sa) == 0;
  bool b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return SameFile(sa, sb);
  auto normal = [](const std::string& path) {
    std::error_code ec;
    // Absolute first: a relative path none of whose parts exist would come
    // back relative.
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return std::filesystem::path(path).lexically_normal();
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : resolved;
  };
  return normal(a) == normal(b);
}

bool IsStandardOutput(const std::string& path) {
  if (path.empty() || HasNul(path)) return false;
  const std::string own = "/proc/" + std::to_string(getpid());
  const std::string names[] = {own + "/fd/1", own + "/task/" + std::to_string(getpid()) + "/fd/1"};
  // Each link on the way, its directory resolved (/dev/fd, /proc/self).
  namespace fs = std::filesystem;
  fs::path at = path;
  constexpr int kMaxLinkHops = 40;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    fs::path dir = at.has_parent_path() ? at.parent_path() : fs::path(".");
    fs::path full = fs::canonical(dir, ec) / at.filename();
    if (ec || at.filename().empty()) break;
    for (const std::string& name : names) {
      if (full == name) return true;
    }
    if (!fs::is_symlink(full, ec)) break;
    fs::path target = fs::read_symlink(full, ec);
    if (ec) break;
    at = target.is_absolute() ? target : full.parent_path() / target;
  }
  struct stat out;
  struct stat st;
  if (fstat(STDOUT_FILENO, &out) != 0 || (!S_ISREG(out.st_mode) && !S_ISFIFO(out.st_mode))) {
    return false;
  }
  return stat(path.c_str(), &st) == 0 && SameFile(st, out);
}

std::string OutputIsInputLine(const std::string& shown) {
  return "Error:output file " + shown + " is one of the inputs";
}

std::string StandardOutputLine(const std::string& shown) {
  return "Error:output file " + shown + " is the standard output";
}

bool RefuseStandardOutput(const std::string& path, Lines& said) {
  if (!IsStandardOutput(path)) return false;
  said.Add(StandardOutputLine(path));
  return true;
}

bool SaveBufferToFile(std::string path, const uint8_t* buffer, int length) {
  File f;
  if (!f.Open(path, "wb")) return false;
  int err = WriteAndClose(f, buffer, length > 0 ? static_cast<size_t>(length) : 0);
  if (err == 0) return true;
  errno = err;
  return false;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}
