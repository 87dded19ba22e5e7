// A private directory for one run's intermediate files, made with mkdtemp in
// the system temporary directory and removed with its files when the object
// goes away, whether the run succeeded or not, and by the handler of
// signal_cleanup.h when SIGINT, SIGTERM or SIGHUP ends the run.
#ifndef LDRFORGE_FILEUTIL_SCRATCH_DIR_H_
#define LDRFORGE_FILEUTIL_SCRATCH_DIR_H_

#include <string>

class ScratchDir {
 public:
  ScratchDir() = default;
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Creates the directory under $TMPDIR (when set and not empty) or /tmp.
  // False with errno set on failure. Calling it again keeps the first one.
  bool Create();
  // The same at `prefix` followed by six random characters (in the output
  // directory, say, so that its files can be renamed into place).
  bool CreateAt(const std::string& prefix);
  bool created() const { return !path_.empty(); }
  // Removes the directory and its files now (a result is announced only once
  // nothing of the run is left); created() is false afterwards. False, with
  // errno, when the directory is still there (its parent lost its write
  // permission, say).
  bool Remove();
  // Forgets the directory without removing it (what is in it must stay).
  void Release();
  // The directory, without a trailing "/"; empty before Create().
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int cleanup_slot_ = -1;
};

#endif  // LDRFORGE_FILEUTIL_SCRATCH_DIR_H_
