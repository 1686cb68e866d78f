#pragma once

// Texts that tests build.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane::testing {

// `piece` written `times` times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

}  // namespace lumivane::testing
