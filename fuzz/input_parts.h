#pragma once

// How the fuzz programs cut one input into the several texts a parser takes.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The first byte, which picks the reader, and the rest as text; none for an empty input.
struct Picked {
  std::uint8_t pick;
  std::string_view rest;
};
inline std::optional<Picked> pick_reader(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::nullopt;
  return Picked{data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace lumivane::fuzz
