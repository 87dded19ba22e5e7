// scan sits above the examination and below the commands.
#include "app/info_output.h"
#include "examine/idb_examination.h"
