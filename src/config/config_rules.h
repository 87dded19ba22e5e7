// What configuration text can carry: the rules that mirror the quirks of
// the configuration reader (config_settings.h), for writers of a configuration
// that must read back as written.
#ifndef LDRFORGE_CONFIG_CONFIG_RULES_H_
#define LDRFORGE_CONFIG_CONFIG_RULES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The indexes i whose list keys ConfigListKey(stem, i) read back as
// distinct keys, in order.
const std::vector<size_t>& ConfigListIndexes();

// The key of the i-th Path or LOADER entry of a list: the stem and the
// index character '1' + i.
std::string ConfigListKey(const char* stem, size_t i);

// Why the list key of index `i` cannot hold `value`; empty when it can.
std::string ConfigIndexProblem(size_t i, const std::string& value);

// Why an entry name cannot stand as `<name>.bin` (a value) or, for a
// loader entry, also as a key; empty when it can.
std::string ConfigNameProblem(const std::string& name, bool loader);

// A loader name as the key its line defines, and whether two keys are one
// for the reader (which ignores letter case).
std::string ConfigKeyOf(const std::string& name);
bool ConfigKeysSame(const std::string& a, const std::string& b);

// The chip name (without its leading "-") that packs to `code`; empty with
// `why` set when none does.
std::string ConfigChipName(uint32_t code, std::string* why);

#endif  // LDRFORGE_CONFIG_CONFIG_RULES_H_
