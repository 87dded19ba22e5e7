// Fixture: the comparison may use the examination below it, not the commands above.
#include "app/commands.h"
#include "examine/idb_examination.h"
