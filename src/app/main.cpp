#include "app/dispatch.h"
#include "fileutil/signal_cleanup.h"

int main(int argc, char** argv) {
  // Before any output exists, so that no signal finds one uncleaned.
  InstallCleanupHandlers();
  return RunLdrforge(argc, argv);
}
