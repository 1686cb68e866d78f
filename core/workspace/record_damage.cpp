#include "core/workspace/record_damage.h"

#include <limits>
#include <optional>
#include <utility>

#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::workspace {

namespace {

using ::lumivane::workspace::DamagedRecord;

// What the user is told of a stored record that does not read.
std::string_view noun_of(std::string_view section) {
  static constexpr std::pair<std::string_view, std::string_view> kNouns[] = {
      {"annotations", "mark"},
      {"keyImages", "key image"},
      {"notes", "note"},
      {"reports", "report"},
      {"segmentations", "segmentation"},
      {"orvexScreens", "screening"},
      {"navigation", "screen layout"},
      {"studyViews", "views of the studies"},
      {"seriesViews", "views of the series"},
      {"scanReview", "scan review"},
  };
  for (const auto& [name, noun] : kNouns) {
    if (name == section) return noun;
  }
  return section;
}

const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr || value->kind() != json::Value::Kind::object) return nullptr;
  return value->as_object().find(key);
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::string) return std::nullopt;
  return value->as_string();
}

std::optional<std::uint32_t> frame_of(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::u64 ||
      value->as_u64() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(value->as_u64());
}

// The members of an image reference that still hold their form.
void take_target(DamagedRecord& record, const json::Value* target) {
  record.studyUID = text_of(member(target, "studyUID"));
  record.seriesUID = text_of(member(target, "seriesUID"));
  record.instanceUID = text_of(member(target, "instanceUID"));
  record.frame = frame_of(member(target, "frame"));
}

// Where the item belongs, from the places its section's record keeps it.
void take_place(DamagedRecord& record, const json::Value* body) {
  const std::string_view section = record.section;
  if (section == "annotations" || section == "notes") {
    take_target(record, member(body, "target"));
  } else if (section == "keyImages") {
    take_target(record, member(member(body, "view"), "target"));
  } else {
    record.studyUID = text_of(member(body, "studyUID"));
  }
  if (section == "segmentations" || section == "orvexScreens") {
    record.seriesId = text_of(member(body, "seriesId"));
  }
  if (section == "annotations") record.title = text_of(member(body, "label"));
  if (section == "keyImages") record.title = text_of(member(body, "name"));
}

// The text up to its last comma outside a string, with the containers open there
// closed: the members and elements before it, when the text is the start of JSON.
std::optional<json::Value> complete_start(std::string_view text) {
  std::string open;  // the closers of the containers open at this point, innermost last
  std::string closers_at_cut;
  std::size_t cut = std::string_view::npos;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      open.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (open.empty()) return std::nullopt;
      open.pop_back();
    } else if (c == ',') {
      cut = i;
      closers_at_cut.assign(open.rbegin(), open.rend());
    }
  }
  if (cut == std::string_view::npos) return std::nullopt;
  auto value = json::parse(std::string(text.substr(0, cut)) + closers_at_cut);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// What of a stored text that is not JSON still reads as JSON.
std::optional<json::Value> readable_part(std::string_view text) {
  const std::string clean = text::clean_utf8(text);
  if (auto whole = json::parse(clean)) return std::move(*whole);
  return complete_start(clean);
}

DamagedRecord item_record(std::string_view section, std::string id) {
  return {std::string(section), id,
          "A saved " + std::string(noun_of(section)) + " could not be read and is left out: \"" +
              id + "\"."};
}

}  // namespace

void RecordDamage::item(std::string_view section, std::string id, const json::Value& body) {
  DamagedRecord record = item_record(section, std::move(id));
  take_place(record, &body);
  records_.push_back(std::move(record));
}

void RecordDamage::unreadable_item(std::string_view section, std::string id,
                                   std::string_view text) {
  DamagedRecord record = item_record(section, std::move(id));
  const std::optional<json::Value> readable = readable_part(text);
  take_place(record, readable ? &*readable : nullptr);
  records_.push_back(std::move(record));
}

void RecordDamage::document(std::string_view key) {
  const std::string_view noun = noun_of(key);
  const bool plural = noun.starts_with("views");
  records_.push_back({std::string(key), "",
                      "The saved " + std::string(noun) + " could not be read and " +
                          (plural ? "are" : "is") + " left out."});
}

void RecordDamage::view(std::string_view key, std::string view_key, const json::Value& body) {
  const bool of_study = key == "studyViews";
  DamagedRecord record{std::string(key), view_key,
                       std::string("A saved view of ") + (of_study ? "a study" : "a series") +
                           " could not be read and is left out: \"" + view_key + "\"."};
  // A study's view is kept under the study's UID; a series' view names its image.
  if (of_study) {
    record.studyUID = std::move(view_key);
  } else {
    take_target(record, member(&body, "target"));
  }
  records_.push_back(std::move(record));
}

}  // namespace lumivane::core::workspace
