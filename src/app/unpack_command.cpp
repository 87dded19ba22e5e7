#include "app/commands.h"
#include "fileutil/console.h"

int RunUnpack(int /*argc*/, char** /*argv*/) {
  PrintLine("Error:command not available yet");
  return -1;
}
