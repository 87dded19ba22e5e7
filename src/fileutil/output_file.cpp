#include "fileutil/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/signal_cleanup.h"

namespace {

// Links are followed at most this many times, as the system does.
constexpr int kMaxLinkHops = 40;
// Keeps ".<name>.XXXXXX" within the 255-byte name limit.
constexpr size_t kMaxNameInTemp = 200;

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the name they end at, which need not
// exist. `descriptor` is set when a link under /proc is met (/dev/stdout and
// the like): such a link names an open descriptor, not a file to replace.
bool ResolveLinks(std::string path, std::string& out, bool& descriptor) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = path;
      return true;
    }
    if (path.rfind("/proc/", 0) == 0) descriptor = true;
    std::vector<char> buf(4096);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
      if (n > 0) errno = ENAMETOOLONG;
      return false;
    }
    std::string link(buf.data(), static_cast<size_t>(n));
    path = link[0] == '/' ? link : DirName(path) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

MakeTempFn g_make_temp = mkostemp;

// A stream over a byte vector that seeks like a file: the size is the
// furthest byte written, wherever the position ends (an ID block writes its
// head last, at the start).
struct MemoryStream {
  std::vector<uint8_t>* bytes;
  size_t pos;
};

ssize_t MemoryWrite(void* cookie, const char* buf, size_t n) {
  auto* m = static_cast<MemoryStream*>(cookie);
  if (n > SIZE_MAX - m->pos) {
    errno = EFBIG;
    return -1;
  }
  try {
    if (m->pos + n > m->bytes->size()) m->bytes->resize(m->pos + n);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(m->bytes->data() + m->pos, buf, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

int MemorySeek(void* cookie, off64_t* offset, int whence) {
  auto* m = static_cast<MemoryStream*>(cookie);
  off64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<off64_t>(m->pos);
  if (whence == SEEK_END) base = static_cast<off64_t>(m->bytes->size());
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  m->pos = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(m->pos);
  return 0;
}

int MemoryClose(void* cookie) {
  delete static_cast<MemoryStream*>(cookie);
  return 0;
}

FILE* OpenMemoryStream(std::vector<uint8_t>* bytes) {
  cookie_io_functions_t io = {nullptr, MemoryWrite, MemorySeek, MemoryClose};
  auto* m = new MemoryStream{bytes, 0};
  FILE* fp = fopencookie(m, "wb", io);
  if (fp == nullptr) delete m;
  return fp;
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

MakeTempFn SetMakeTempForTesting(MakeTempFn make) {
  MakeTempFn previous = g_make_temp;
  g_make_temp = make != nullptr ? make : mkostemp;
  return previous;
}

OutputFile::~OutputFile() { Discard(); }

bool PlanOutput(const std::string& path, OutputPlan* plan) {
  *plan = OutputPlan{};
  plan->target = path;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // The system would take the name to end at a NUL byte.
  if (HasNul(path)) {
    errno = EINVAL;
    return false;
  }
  if (IsStandardOutput(path)) {
    plan->way = OutputWay::kStandardOutput;
    return true;
  }
  // What a name ending in '/' is, creating it tells (EISDIR, ENOTDIR).
  if (path.back() == '/') {
    plan->way = OutputWay::kDirect;
    return true;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      plan->way = OutputWay::kDirect;
      return true;
    }
    plan->exists = true;
    plan->st = st;
  }
  bool descriptor = false;
  if (!ResolveLinks(path, plan->target, descriptor)) return false;
  if (descriptor) {
    plan->way = OutputWay::kDirect;
    plan->target = path;
  }
  return true;
}

bool OutputFile::Open(const std::string& path, const struct stat* reading) {
  Discard();
  write_path_.clear();
  target_.clear();
  closed_ok_ = false;
  standard_output_ = false;
  OutputPlan plan;
  if (!PlanOutput(path, &plan)) return false;
  switch (plan.way) {
    case OutputWay::kStandardOutput:
      standard_output_ = true;
      errno = EINVAL;
      return false;
    case OutputWay::kDirect:
      if (struct stat st;
          reading != nullptr && stat(plan.target.c_str(), &st) == 0 && SameFile(st, *reading)) {
        errno = EBUSY;
        return false;
      }
      return OpenDirectly(plan.target);
    case OutputWay::kReplace:
      break;
  }
  return OpenTemporary(plan, !(plan.exists && reading != nullptr && SameFile(plan.st, *reading)));
}

// What fopen "wb" does, for outputs that are not replaced by a rename.
bool OutputFile::OpenDirectly(const std::string& path) {
  write_path_ = path;
  return file_.Open(path, "wb") && StartHolding();
}

bool OutputFile::OpenTemporary(const OutputPlan& plan, bool in_place_allowed) {
  const std::string& target = plan.target;
  // Replacing a file the user may not write would be a surprise.
  if (plan.exists && access(target.c_str(), W_OK) != 0) return false;
  std::string base = BaseName(target);
  if (base.size() > kMaxNameInTemp) base.resize(kMaxNameInTemp);
  std::string templ = DirName(target) + "/." + base + ".XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = -1;
  {
    DeferTerminatingSignals defer;
    fd = g_make_temp(name.data(), O_CLOEXEC);
    if (fd >= 0) cleanup_slot_ = RegisterCleanup(name.data(), CleanupKind::kFile);
  }
  if (fd < 0) {
    int err = errno;
    // Only a directory that forbids new files (permissions, a read-only
    // mount) while the output itself may be written gets the output written
    // in place, as it always was. On a full disk, a full inode table or a
    // quota an in-place write would fail as well, half way, and take the
    // previous output with it: fail with the create error, touching nothing.
    if (in_place_allowed && plan.exists && (err == EACCES || err == EPERM || err == EROFS)) {
      return OpenDirectly(target);
    }
    errno = err;
    return false;
  }
  write_path_ = name.data();
  temporary_ = true;
  target_ = target;
  // The final mode is set at Commit(): until then the file stays 0600, so
  // the 2K interleave can reopen it for update whatever the umask.
  mode_ = plan.exists ? (plan.st.st_mode & 07777) : NewFileMode();
  // Keep the owner where the system allows it (a root run over a user's
  // file).
  if (plan.exists && (plan.st.st_uid != geteuid() || plan.st.st_gid != getegid()) &&
      fchown(fd, plan.st.st_uid, plan.st.st_gid) != 0) {
    // Not allowed: the file is the caller's, as a new one would be.
  }
  FILE* fp = fdopen(fd, "w+b");
  if (fp == nullptr) {
    int err = errno;
    close(fd);
    Discard();
    errno = err;
    return false;
  }
  file_.Attach(fp);
  return StartHolding();
}

bool OutputFile::StartHolding() {
  if (!hold_) return true;
  dest_ = std::move(file_);
  FILE* mem = OpenMemoryStream(&held_);
  if (mem == nullptr) {
    int err = LastErrno();
    Discard();
    errno = err;
    return false;
  }
  file_.Attach(mem);
  return true;
}

bool OutputFile::Close() {
  if (!file_.is_open()) return closed_ok_;
  closed_ok_ = file_.Close();
  return closed_ok_;
}

bool OutputFile::Commit() {
  if (!Close()) {
    int err = errno;
    Discard();
    errno = err;
    return false;
  }
  if (!dest_.Close()) {
    int err = LastErrno();
    Discard();
    errno = err;
    return false;
  }
  if (!temporary_) return true;
  if (chmod(write_path_.c_str(), mode_) != 0 || rename(write_path_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    Discard();
    errno = err;
    return false;
  }
  temporary_ = false;
  UnregisterCleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  return true;
}

void OutputFile::Discard() {
  int err = errno;
  file_.Close();
  dest_.Close();
  held_.clear();
  held_.shrink_to_fit();
  if (temporary_) {
    unlink(write_path_.c_str());
    temporary_ = false;
  }
  UnregisterCleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  errno = err;
}

int WriteAndClose(OutputFile& out, const void* data, size_t n) {
  FirstErrno err;
  err.Note(out.file().Write(data, n));
  err.Note(out.Close());
  return err.value();
}
