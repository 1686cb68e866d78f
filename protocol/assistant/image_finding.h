#pragma once

// A finding of the per-image review in the assistant's targeted search, as the search
// sends it back to its navigator model with each reviewed image. Written only: what a
// finding may hold is decided where the reviewer's answer is read (at most five per
// image, `description` at most 300 and `location` at most 120 UTF-16 code units).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/json/json.h"

namespace lumivane::assistant {

enum class FindingConfidence : std::uint8_t { low, medium, high };

struct ImageFinding {
  std::string description;  // what the reviewer saw
  std::string location;     // where in the image; may be empty
  FindingConfidence confidence = FindingConfidence::low;
  friend bool operator==(const ImageFinding&, const ImageFinding&) = default;
};

// {"description", "location", "confidence"}, each a string, in this order.
json::Value image_finding_to_value(const ImageFinding& finding);
// The findings of one image, in the reviewer's order; none give an empty array.
json::Value image_findings_to_value(std::span<const ImageFinding> findings);

}  // namespace lumivane::assistant

namespace lumivane::json {

template <>
struct EnumNames<assistant::FindingConfidence> {
  static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};

}  // namespace lumivane::json
