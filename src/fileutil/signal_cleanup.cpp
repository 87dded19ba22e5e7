#include "fileutil/signal_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Output temporary file, scratch directory, head files' scratch directory,
// with room to spare.
constexpr int kSlots = 8;

struct Slot {
  char path[PATH_MAX];
  CleanupKind kind;
  // Set last when registering, cleared first when forgetting, so the handler
  // never sees a half-written path.
  volatile sig_atomic_t active;
};

Slot g_slots[kSlots];
bool g_installed = false;

// SIGPIPE too: a reader of the progress lines (or of a FIFO output) that
// goes away must not leave a temporary output behind.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Empties a directory of this run (plain files only) and removes it.
// getdents64 through syscall: readdir may allocate, which is not safe here.
void RemoveDirSafely(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) static char buf[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        // struct linux_dirent64: ino 8, off 8, reclen 2, type 1, name.
        unsigned short reclen;
        std::memcpy(&reclen, buf + pos + 16, sizeof reclen);
        const char* name = buf + pos + 19;
        bool dot = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dot) unlinkat(fd, name, 0);
        if (reclen == 0) break;
        pos += reclen;
      }
    }
    close(fd);
  }
  rmdir(path);
}

extern "C" void OnTerminatingSignal(int sig) {
  int saved = errno;
  for (Slot& s : g_slots) {
    if (!s.active) continue;
    if (s.kind == CleanupKind::kFile) {
      unlink(s.path);
    } else {
      RemoveDirSafely(s.path);
    }
    s.active = 0;
  }
  errno = saved;
  // The signal is blocked while its handler runs: it is delivered with the
  // default action as soon as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandlers() {
  if (g_installed) return;
  g_installed = true;
  // Past the file size limit a write then fails with EFBIG, and the run
  // reports it and cleans up like any failed write, where the default action
  // would end it with the temporary output still there.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  // One cleanup at a time, whichever of the signals comes.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction old;
    // A signal the caller chose to ignore (nohup, a shell's background job)
    // stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void InstallCleanupHandlers() { InstallHandlers(); }

int RegisterCleanup(const std::string& path, CleanupKind kind) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.active) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.kind = kind;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.active = 1;
    return i;
  }
  return -1;
}

DeferTerminatingSignals::DeferTerminatingSignals() {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old_);
}

DeferTerminatingSignals::~DeferTerminatingSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void UnregisterCleanup(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].active = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
