// The packer may call the ID-block builders.
#include "idb/new_idb.h"
