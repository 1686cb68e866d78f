#pragma once

// A saved record that no longer reads: left out of what the saved workspace answers,
// named to the user, and removable by its section and id.

#include <string>
#include <tuple>

#include "protocol/json/json.h"

namespace lumivane::workspace {

struct DamagedRecord {
  // An item section ("annotations", "segmentations", ...) or a document ("navigation",
  // "studyViews", "seriesViews", "scanReview").
  std::string section;
  std::string id;        // the item's id; empty for a document
  std::string sentence;  // what the user is told
  friend bool operator==(const DamagedRecord&, const DamagedRecord&) = default;
};

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::DamagedRecord> {
  using R = workspace::DamagedRecord;
  static constexpr std::string_view name = "DamagedRecord";
  static constexpr auto fields = std::tuple{field("section", &R::section), field("id", &R::id),
                                            field("sentence", &R::sentence)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::DamagedRecord);
