#pragma once

// How the fuzz programs cut one input into the several texts a parser takes.

#include <string_view>
#include <utility>

namespace lumivane::fuzz {

// The text before the first `separator`, and the text after it (empty without one).
inline std::pair<std::string_view, std::string_view> split_once(std::string_view input,
                                                                char separator) {
  const std::size_t at = input.find(separator);
  if (at == std::string_view::npos) return {input, {}};
  return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace lumivane::fuzz
