/*
 * Gives each fuzz input a fresh TempDir with prefix "fuzz" as its working directory. It is entered
 * at construction and left for the saved start directory at destruction, and every failure aborts.
 */
#include "testing/fuzz_work_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

std::string FuzzWorkDir::CurrentDir() {
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) std::abort();
  return cwd.data();
}

// home_ is declared before dir_, so the start directory is read before the new one is made.
FuzzWorkDir::FuzzWorkDir() : home_(CurrentDir()), dir_("fuzz") {
  if (dir_.path().empty() || chdir(dir_.path().c_str()) != 0) std::abort();
}

// Leaves before `dir_` removes the directory.
FuzzWorkDir::~FuzzWorkDir() {
  if (chdir(home_.c_str()) != 0) std::abort();
}

void FuzzWorkDir::WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::abort();
  }
}
