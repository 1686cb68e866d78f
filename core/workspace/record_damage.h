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
  // An item of a section; `body` is its stored value, none when its text is not JSON.
  void item(std::string_view section, std::string id, const json::Value* body);
  // A whole document ("navigation", "studyViews", "seriesViews", "scanReview").
  void document(std::string_view key);
  // One view of the view map `key` ("studyViews" or "seriesViews"), under `view_key`.
  void view(std::string_view key, std::string view_key, const json::Value& body);

  std::vector<::lumivane::workspace::DamagedRecord> take() { return std::move(records_); }

 private:
  std::vector<::lumivane::workspace::DamagedRecord> records_;
};

}  // namespace lumivane::core::workspace
