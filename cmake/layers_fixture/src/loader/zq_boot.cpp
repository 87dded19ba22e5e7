// A reader file reaching up into the packer: refused.
#include "packer/pack_loader.h"
