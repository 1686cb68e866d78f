#pragma once

// An environment variable set, or cleared, for the rest of a test; its earlier value is
// put back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>

namespace lumivane::testing {

class ScopedEnv {
 public:
  // `value` null clears the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace lumivane::testing
