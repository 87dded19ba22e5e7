// A reader file reaching up into the packer: refused.
#include "loader/pack_loader.h"
