#include "loader/image_stream.h"
