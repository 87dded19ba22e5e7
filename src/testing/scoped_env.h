// Test support: one environment variable changed for a scope.
#ifndef LDRFORGE_TESTING_SCOPED_ENV_H_
#define LDRFORGE_TESTING_SCOPED_ENV_H_

#include <optional>
#include <string>

// Sets (or, with no value, removes) an environment variable for a scope, so
// that the tools started meanwhile inherit it and this process sees it (the
// time zone is re-read); the old state comes back at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) const;

  std::string name_;
  std::optional<std::string> old_;
};

#endif  // LDRFORGE_TESTING_SCOPED_ENV_H_
