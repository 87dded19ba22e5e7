// The lowest layer reaching the highest: refused.
#include "app/commands.h"
#include "fileutil/file.h"
