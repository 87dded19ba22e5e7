#include "loader/head_files.h"

// Not built yet: new-ID-block images carry no head entries so far.
int BuildHeadFiles(ScratchDir& /*scratch*/, std::vector<std::string>& /*files471*/,
                   const std::vector<std::string>& /*files472*/,
                   std::vector<std::string>& /*files_loader*/, bool /*sm3*/, bool /*keep_key*/,
                   const uint32_t* /*boot0_param*/, const uint32_t* /*boot1_param*/,
                   const uint32_t* /*loader_param*/) {
  return 0;
}
