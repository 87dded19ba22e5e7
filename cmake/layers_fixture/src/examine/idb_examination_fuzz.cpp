// A fuzz target is held to its layer, the test support aside.
#include "app/info_output.h"
#include "examine/idb_examination.h"
#include "testing/fuzz_work_dir.h"
