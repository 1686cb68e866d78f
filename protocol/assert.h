#pragma once

// An assertion that stays in every build: it guards preconditions whose breach would
// otherwise read past the end of a list. A failed assertion is a programming error, never
// an outcome of user data; it writes one line to standard error and aborts.

#include <cstdio>
#include <cstdlib>

namespace lumivane::detail {

[[noreturn]] inline void assertion_failed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", expression, file, line);
  std::abort();
}

}  // namespace lumivane::detail

#define LUMIVANE_ASSERT(condition) \
  ((condition) ? void(0) : ::lumivane::detail::assertion_failed(#condition, __FILE__, __LINE__))
