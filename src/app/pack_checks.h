// The checks a pack run makes before it packs, shared by `pack` and the
// configuration-file mode so both report the same lines and statuses.
#ifndef LDRFORGE_APP_PACK_CHECKS_H_
#define LDRFORGE_APP_PACK_CHECKS_H_

#include <cstddef>
#include <string>

constexpr int kPackChecksOk = 0;
constexpr int kPackNoChip = -2;
constexpr int kPackNoVersion = -3;
constexpr int kPackNoOutput = -4;
constexpr int kPackNoLoaderEntry = -5;
constexpr int kPack471Missing = -6;

// In this order, stopping at the first failure with its line: chip empty,
// then the chip is upper-cased (ASCII letters), version empty, output empty,
// no loader entry, no 471 entry. Returns kPackChecksOk or the status.
int CheckPackParameters(std::string* chip, const std::string& version, const std::string& output,
                        size_t loader_entries, size_t entries471);

#endif  // LDRFORGE_APP_PACK_CHECKS_H_
