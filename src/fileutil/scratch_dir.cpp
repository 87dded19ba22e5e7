/*
 * Creates and removes a run's mkdtemp directory. CreateAt makes it with terminating signals held
 * back and registers it with the signal cleanup. Remove, or Release, unregisters it and clears the
 * path, after which created() is false.
 */
#include "fileutil/scratch_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fileutil/signal_cleanup.h"

bool ScratchDir::Create() {
  const char* tmp = std::getenv("TMPDIR");
  return CreateAt(std::string((tmp != nullptr && *tmp != '\0') ? tmp : "/tmp") + "/ldrforge.");
}

bool ScratchDir::CreateAt(const std::string& prefix) {
  // A second call keeps the first directory, whatever prefix it is given.
  if (created()) return true;
  std::string templ = prefix + "XXXXXX";
  // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Held until return, so no signal lands between mkdtemp and the registration.
  DeferTerminatingSignals defer;
  if (mkdtemp(buf.data()) == nullptr) return false;
  path_ = buf.data();
  // A slot of -1 (slots full, path too long) still leaves the directory created; only the signal
  // cleanup misses it.
  cleanup_slot_ = RegisterCleanup(path_, CleanupKind::kDir);
  return true;
}

ScratchDir::~ScratchDir() { Remove(); }

bool ScratchDir::Remove() {
  if (path_.empty()) return true;
  int err = 0;
  // Only this run writes here, and only plain files, so one level suffices.
  if (DIR* dir = opendir(path_.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      if (std::remove((path_ + "/" + name).c_str()) != 0 && err == 0) err = errno;
    }
  }
  // ENOENT counts as removed: the directory is already gone.
  bool removed = rmdir(path_.c_str()) == 0 || errno == ENOENT;
  // The first failure tells why: a file that could not go leaves the
  // directory not empty.
  if (err == 0) err = errno;
  UnregisterCleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  path_.clear();
  errno = err;
  return removed;
}

// Unlike Remove, it leaves the directory and its files on disk, no longer covered by the signal
// cleanup.
void ScratchDir::Release() {
  UnregisterCleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  path_.clear();
}
