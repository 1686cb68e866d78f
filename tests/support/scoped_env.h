#pragma once

// An environment variable set, or cleared, for the rest of a test; its earlier value is
// put back afterwards. The change goes through the program's environment reader, so that
// the program's threads may read the variable meanwhile.

#include <stdlib.h>

#include <optional>
#include <string>

#include "core/runtime/environment.h"

namespace lumivane::testing {

class ScopedEnv {
 public:
  // `value` null clears the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    lumivane::core::runtime::set_environment_variable(
        name_, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  ~ScopedEnv() { lumivane::core::runtime::set_environment_variable(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace lumivane::testing
