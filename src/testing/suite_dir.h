// Test support: a fixture base for suites that make their inputs once and
// share them among their tests. The suite's own SetUpTestSuite makes `dir_`
// and fills it; it goes away with everything in it after the last test.
// Header-only; used by tests alone.
#ifndef LDRFORGE_TESTING_SUITE_DIR_H_
#define LDRFORGE_TESTING_SUITE_DIR_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/temp_dir.h"

// `Suite` is the fixture itself, so each suite has a directory of its own.
template <typename Suite>
class SuiteDirTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { dir_.reset(); }

  static std::string Path(const std::string& name) { return dir_->Join(name); }

  static inline std::unique_ptr<TempDir> dir_;
};

#endif  // LDRFORGE_TESTING_SUITE_DIR_H_
