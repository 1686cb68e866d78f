#pragma once

// The stored workspace records that do not read, as a load finds them: each named in one
// sentence for the user, with where it belongs when its stored value still says so.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/value.h"
#include "protocol/workspace/damaged_record.h"

namespace lumivane::core::workspace {

class RecordDamage {
 public:
  // An item of a section whose stored value `body` is not its record.
  void item(std::string_view section, std::string id, const json::Value& body);
  // An item whose stored text is not JSON; where it belongs is taken from what of it
  // still reads: the text with each ill-formed UTF-8 sequence replaced, or its start up
  // to the last complete member, when it was cut short.
  void unreadable_item(std::string_view section, std::string id, std::string_view text);
  // A whole document ("navigation", "studyViews", "seriesViews", "scanReview").
  void document(std::string_view key);
  // One view of the view map `key` ("studyViews" or "seriesViews"), under `view_key`.
  void view(std::string_view key, std::string view_key, const json::Value& body);

  std::vector<::lumivane::workspace::DamagedRecord> take() { return std::move(records_); }

 private:
  std::vector<::lumivane::workspace::DamagedRecord> records_;
};

}  // namespace lumivane::core::workspace
