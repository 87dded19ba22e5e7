// Two units of one layer including each other: a circle.
#include "idb/legacy_idb.h"

#include "idb/new_idb.h"
