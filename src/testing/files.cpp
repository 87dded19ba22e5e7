/*
 * File helpers for tests: reading and writing whole files through stdio, checking for a path,
 * listing a directory in sorted order, and creating a sparse file of a given length. Failures show
 * as false, an empty result or nullopt rather than errno; only TryReadWholeFile tells a missing
 * file apart from an empty one.
 */
#include "testing/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

// Reads in 64 KiB chunks until fread gives 0; nullopt only when the file cannot be opened.
std::optional<std::vector<uint8_t>> TryReadWholeFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  return TryReadWholeFile(path).value_or(std::vector<uint8_t>());
}

std::string ReadWholeText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

namespace {

bool WriteBytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // With nothing to write fwrite is skipped; fclose is still checked, since buffered data is
  // written out only when the file is closed.
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteBytes(path, bytes.data(), bytes.size());
}

bool WriteText(const std::string& path, const std::string& text) {
  return WriteBytes(path, text.data(), text.size());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link whose target is missing still counts as
  // existing.
  return lstat(path.c_str(), &st) == 0;
}

// Names other than "." and "..", sorted because readdir gives no fixed order; empty when the
// directory cannot be opened.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Creates or empties the file, then truncate extends it to `size` without writing any data,
// leaving a hole; the result is truncate's.
bool MakeSparseFile(const std::string& path, off_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  return truncate(path.c_str(), size) == 0;
}
