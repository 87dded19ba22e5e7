/*
 * Saves the old value, then sets or removes the variable and restores the old state on
 * destruction. tzset after each change rereads TZ.
 */
#include "testing/scoped_env.h"

#include <stdlib.h>

#include <cstdlib>
#include <ctime>

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  Set(value);
}

ScopedEnv::~ScopedEnv() { Set(old_); }

void ScopedEnv::Set(const std::optional<std::string>& value) const {
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
  tzset();
}
