// Fuzz target: the configuration of a loader image (info --ini) on image
// bytes with a mended CRC. Beyond the sanitizers it checks that every image
// gets either a configuration or reasons, never both and never neither, and
// that a configuration read back describes the image.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_from_image.h"
#include "config/config_settings.h"
#include "examine/loader_examination.h"
#include "examine/reader_agreement_test_support.h"
#include "loader/test_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> image(data, data + size);
  // Mending the trailer lets mutated images past the CRC check.
  FixCrc(image);
  TrapUnlessReaderAgrees(image);
  // Only images info passes reach the configuration.
  if (!LooksLikeLoaderImage(image) || !ExamineLoaderImage(image).problems.empty()) return 0;
  std::vector<std::string> lines;
  std::vector<std::string> reasons;
  int status = ImageToIni(image, "in.img", &lines, &reasons);
  if ((status == kInfoOk) != (reasons.empty() && !lines.empty())) std::abort();
  if (status != kInfoOk && (status != kInfoIniInexpressible || !lines.empty())) std::abort();
  if (status == kInfoOk) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    ConfigSettings settings;
    ReadConfigText(text, &settings);
    if (settings.output != "in.img" || settings.create_idb) std::abort();
  }
  return 0;
}
