// `ldrforge info --ini <image>`: the configuration file that packs a loader
// image again from the entry files `unpack` writes, printed only once the
// image it describes has been built in memory and found equal.
#ifndef LDRFORGE_CONFIG_CONFIG_FROM_IMAGE_H_
#define LDRFORGE_CONFIG_CONFIG_FROM_IMAGE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "loader/image_stream.h"

// The configuration for the checked loader image `image`, whose file is
// named `image_name` (its base name becomes the output path): the comment
// block and the INI text, one line per element of `lines`. Returns kInfoOk, or
// kInfoIniInexpressible with one reason per element of `reasons` (each
// naming the first field or entry concerned) and `lines` empty.
// With `file`, the image's bytes are read from there for the proof, and
// `image` need hold only the header, the tables and the heads at their
// offsets (what an examination as it streamed past keeps).
// REQUIRES: `image` passed the checks of ExamineLoaderImage.
int ImageToIni(std::span<const uint8_t> image, const std::string& image_name,
               std::vector<std::string>* lines, std::vector<std::string>* reasons,
               ImageSource* file = nullptr);

#endif  // LDRFORGE_CONFIG_CONFIG_FROM_IMAGE_H_
