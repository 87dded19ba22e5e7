#include "app/commands.h"
#include "fileutil/console.h"

int RunConfigFile(const char* /*path*/) {
  PrintLine("Error:command not available yet");
  return -1;
}
