// Pack parameters: the conversions and checks shared by `pack` and the
// configuration-file mode, so that both read values and report problems alike.
#ifndef LDRFORGE_PACKER_PACK_CHECKS_H_
#define LDRFORGE_PACKER_PACK_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileutil/statuses.h"

// strtol with base 10 and no end check, truncated to 32 bits: leading blanks
// and a sign are taken, and a text without digits gives 0.
uint32_t DecimalValue(const std::string& text);

// The chip name as the packer takes it: ASCII letters upper-cased, so
// -zqxx becomes -ZQXX.
std::string ChipAsPacked(std::string chip);

// In this order, stopping at the first failure: chip empty, version empty,
// output empty, no loader entry, no 471 entry. Returns kPackOk, or the
// status with the line that says why in `why`; prints nothing.
int CheckPackParameters(const std::string& chip, const std::string& version,
                        const std::string& output, size_t loader_entries, size_t entries471,
                        std::string* why);

// An image records SOURCE_DATE_EPOCH as its release time; a value that
// cannot be one is refused before anything is created, with
// "Error:SOURCE_DATE_EPOCH is invalid: <value>" in `why`. Returns kPackOk
// (also when the variable is unset or empty) or kPackBadSourceDateEpoch;
// prints nothing.
int CheckSourceDateEpoch(std::string* why);

#endif  // LDRFORGE_PACKER_PACK_CHECKS_H_
