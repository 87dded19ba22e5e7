#include "idb/legacy_idb.h"
