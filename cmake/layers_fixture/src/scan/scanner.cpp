// scan sits above the examination and below the commands.
#include "examine/idb_examination.h"
#include "app/info_output.h"
