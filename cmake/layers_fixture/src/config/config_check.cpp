// The configuration layer may use the examination, not the commands.
#include "app/info_output.h"
#include "examine/loader_examination.h"
