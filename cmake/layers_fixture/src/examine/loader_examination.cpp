// The examination reaching up into the configuration: refused.
#include "config/config_rules.h"
