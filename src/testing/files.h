// Test support: whole files and directory listings.
#ifndef LDRFORGE_TESTING_FILES_H_
#define LDRFORGE_TESTING_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The whole file; nothing when it cannot be opened.
std::optional<std::vector<uint8_t>> TryReadWholeFile(const std::string& path);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
std::string ReadWholeText(const std::string& path);

// Creates or replaces `path` with `bytes`; false when that failed.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);

// True for anything at `path`, a dangling link included.
bool FileExists(const std::string& path);

// Names in directory `path` but "." and "..", sorted; empty when unreadable.
std::vector<std::string> ListDir(const std::string& path);

// A file of `size` bytes that takes no room on disk (reads as zeros).
bool MakeSparseFile(const std::string& path, off_t size);

#endif  // LDRFORGE_TESTING_FILES_H_
