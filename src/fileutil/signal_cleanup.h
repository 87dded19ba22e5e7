// Paths to remove when the run is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE:
// the temporary file of an output being written and the scratch directory.
// The handler removes them with async-signal-safe calls only, then ends the
// process with the signal's own default action, so callers see the usual
// status. SIGXFSZ is ignored instead, so that a write past the file size
// limit fails with EFBIG and takes the ordinary failure path. Slots are few
// and fixed; the paths are copied in before use.
#ifndef LDRFORGE_FILEUTIL_SIGNAL_CLEANUP_H_
#define LDRFORGE_FILEUTIL_SIGNAL_CLEANUP_H_

#include <signal.h>

#include <string>

enum class CleanupKind { kFile, kDir };

// Installs the handlers (also done by the first RegisterCleanup). A signal
// the process inherited as ignored stays ignored.
void InstallCleanupHandlers();

// Registers `path` (at most PATH_MAX - 1 bytes) and installs the handlers on
// first use. Returns the slot, or -1 when every slot is taken or the path is
// too long (then the path is simply not cleaned on a signal).
int RegisterCleanup(const std::string& path, CleanupKind kind);

// Forgets a slot returned by RegisterCleanup; -1 is ignored.
void UnregisterCleanup(int slot);

// Holds SIGINT, SIGTERM, SIGHUP and SIGPIPE back while it lives, so that a path is
// created and registered as one step.
class DeferTerminatingSignals {
 public:
  DeferTerminatingSignals();
  ~DeferTerminatingSignals();
  DeferTerminatingSignals(const DeferTerminatingSignals&) = delete;
  DeferTerminatingSignals& operator=(const DeferTerminatingSignals&) = delete;

 private:
  sigset_t old_;
};

#endif  // LDRFORGE_FILEUTIL_SIGNAL_CLEANUP_H_
