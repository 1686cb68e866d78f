#pragma once

#include <string>

#include "app/scheme/scheme_response.h"

namespace lumivane::app {

// A text answer's body as text.
inline std::string text_of(const SchemeResponse& r) {
  return {r.body.begin(), r.body.end()};
}

}  // namespace lumivane::app
