#include "app/commands.h"
#include "fileutil/console.h"

int RunPack(int /*argc*/, char** /*argv*/) {
  PrintLine("Error:command not available yet");
  return -1;
}
