#pragma once

// A saved record that no longer reads: left out of what the saved workspace answers,
// named to the user, and removable by its section and id.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/json/json.h"

namespace lumivane::workspace {

struct DamagedRecord {
  // An item section ("annotations", "segmentations", ...) or a document ("navigation",
  // "studyViews", "seriesViews", "scanReview").
  std::string section;
  // The item's id, or the key of a view in "studyViews" or "seriesViews"; empty for a
  // whole document.
  std::string id;
  std::string sentence;  // what the user is told
  // Where the record belongs, so that the page can say which one it is: each taken from
  // the stored record where it still holds it in the right form (of a text that is not
  // JSON, from what of it still reads), none otherwise; a whole document has none. A
  // study's view names its study by its key.
  std::optional<std::string> studyUID = std::nullopt;
  std::optional<std::string> seriesUID = std::nullopt;
  std::optional<std::string> instanceUID = std::nullopt;
  std::optional<std::uint32_t> frame = std::nullopt;
  std::optional<std::string> seriesId = std::nullopt;  // of a segmentation or a screening
  std::optional<std::string> title = std::nullopt;     // a mark's label, a key image's name
  friend bool operator==(const DamagedRecord&, const DamagedRecord&) = default;
};

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::DamagedRecord> {
  using R = workspace::DamagedRecord;
  static constexpr std::string_view name = "DamagedRecord";
  static constexpr auto fields =
      std::tuple{field("section", &R::section),
                 field("id", &R::id),
                 field("sentence", &R::sentence),
                 optional("studyUID", &R::studyUID, omit_when_absent, may_end),
                 optional("seriesUID", &R::seriesUID, omit_when_absent, may_end),
                 optional("instanceUID", &R::instanceUID, omit_when_absent, may_end),
                 optional("frame", &R::frame, omit_when_absent, may_end),
                 optional("seriesId", &R::seriesId, omit_when_absent, may_end),
                 optional("title", &R::title, omit_when_absent, may_end)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::DamagedRecord);
