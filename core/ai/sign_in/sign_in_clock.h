#pragma once

// The clocks a sign-in reads: a steady one for its deadline and the wall clock for the
// age of tokens. Tests give their own, so that no test waits for minutes or depends on
// the machine's speed.

#include <chrono>
#include <cstdint>
#include <memory>

namespace lumivane::core::ai {

class SignInClock {
 public:
  virtual ~SignInClock() = default;
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
  // Whole seconds since 1970-01-01 UTC; 0 before 1970.
  virtual std::int64_t unix_seconds() const;
};

// The real clocks, shared by every sign-in of the process.
std::shared_ptr<const SignInClock> system_sign_in_clock();

}  // namespace lumivane::core::ai
