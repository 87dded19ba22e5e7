// A unit including another that leads nowhere back: no circle.
#include "idb/legacy_idb.h"
