// Tests may reach any layer.
#include "app/commands.h"
