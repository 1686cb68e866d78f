/*
 * Reads, checks and writes the service's reply and the saved screening. The readers turn a parsed
 * value into a typed record, and the check functions then hold it to limits on length, count and
 * range, which are separate from reading. The checks for whole records are composed of the small
 * ones, so a limit changed in a shared helper changes for replies and saved screenings alike.
 */
#include "protocol/services/orvex.h"

#include <algorithm>
#include <cmath>

#include "protocol/text/utf8.h"

namespace lumivane::services {

namespace {

// Counts UTF-16 code units, not bytes: a character outside the Basic Multilingual Plane counts as
// two, so 30 of them just fill a limit of 60.
bool within(std::string_view text, std::size_t limit) {
  return text::utf16_length(text) <= limit;
}

// Shared by reply organs and saved organs, which are separate types with these four members in
// common. Label 0 is refused, and the finiteness test is needed because positive infinity would
// pass `voxels >= 0`.
bool check_organ_fields(std::string_view id, std::string_view name, std::uint32_t label,
                        double voxels) {
  return within(id, 60) && within(name, 80) && label >= 1 && label <= 255 &&
         std::isfinite(voxels) && voxels >= 0;
}

// The size is compared first, so an overlong list is refused before an element is looked at: 400
// findings are checked one by one, 401 fail at once. An empty list passes.
template <class Item, class Check>
bool check_list(const std::vector<Item>& items, std::size_t limit, Check check) {
  return items.size() <= limit && std::all_of(items.begin(), items.end(), check);
}

}  // namespace

json::Result<OrvexResult> orvex_result_from_value(const json::Value& v) {
  return json::from_value<OrvexResult>(v);
}
json::Result<OrvexOrgan> orvex_organ_from_value(const json::Value& v) {
  return json::from_value<OrvexOrgan>(v);
}
json::Result<OrvexFinding> orvex_finding_from_value(const json::Value& v) {
  return json::from_value<OrvexFinding>(v);
}
json::Result<OrvexScreenOrgan> orvex_screen_organ_from_value(const json::Value& v) {
  return json::from_value<OrvexScreenOrgan>(v);
}
json::Result<OrvexScreen> orvex_screen_from_value(const json::Value& v) {
  return json::from_value<OrvexScreen>(v);
}
json::Result<std::vector<OrvexOrgan>> read_orvex_organ_list_value(const json::Value& v) {
  return json::from_value<std::vector<OrvexOrgan>>(v);
}
json::Result<std::vector<OrvexFinding>> read_orvex_finding_list_value(const json::Value& v) {
  return json::from_value<std::vector<OrvexFinding>>(v);
}
json::Result<std::vector<OrvexScreenOrgan>> read_orvex_screen_organ_list_value(
    const json::Value& v) {
  return json::from_value<std::vector<OrvexScreenOrgan>>(v);
}
json::Result<std::vector<std::string>> read_text_list_value(const json::Value& v) {
  return json::from_value<std::vector<std::string>>(v);
}

std::string serialize_orvex_screen(const OrvexScreen& screen) {
  return json::to_json(screen);
}
std::string serialize_orvex_finding(const OrvexFinding& finding) {
  return json::to_json(finding);
}
std::string serialize_orvex_screen_organ(const OrvexScreenOrgan& organ) {
  return json::to_json(organ);
}
void serialize_orvex_screen(json::Writer& w, const OrvexScreen& screen) {
  json::write(w, screen);
}
json::Result<json::Value> orvex_screen_to_value(const OrvexScreen& screen) {
  return json::to_value(screen);
}
json::Result<json::Value> orvex_finding_to_value(const OrvexFinding& finding) {
  return json::to_value(finding);
}
json::Result<json::Value> orvex_screen_organ_to_value(const OrvexScreenOrgan& organ) {
  return json::to_value(organ);
}

OrvexScreenRow orvex_screen_item_row(const json::Value& v) {
  // The body is filled before anything is examined, so the early return below still hands back the
  // whole value, whatever its kind.
  OrvexScreenRow row{{}, {}, v};
  if (v.kind() != json::Value::Kind::object) return row;
  const json::Object& object = v.as_object();
  // A member of another kind is treated like a missing one: an `id` that is the number 5 leaves
  // the row's id empty.
  if (const json::Value* id = object.find("id"); id && id->kind() == json::Value::Kind::string) {
    row.id = id->as_string();
  }
  if (const json::Value* study = object.find("studyUID");
      study && study->kind() == json::Value::Kind::string) {
    // An empty text still sets the optional, so it stays distinct from a missing `studyUID`.
    row.studyUID = study->as_string();
  }
  return row;
}

bool check_orvex_finding(const OrvexFinding& finding) {
  return within(finding.id, 200) && within(finding.organ, 60) && within(finding.organName, 80) &&
         within(finding.finding, 200) && std::isfinite(finding.score) && finding.score >= 0 &&
         finding.score <= 1;
}

bool check_orvex_labels(std::string_view labels) {
  return check_label_text(labels);
}

// The label text comes last in the chain, so its characters are scanned only once the cheaper
// limits have passed.
bool check_orvex_result(const OrvexResult& result) {
  return within(result.model, 200) && std::isfinite(result.seconds) && within(result.device, 40) &&
         check_list(result.findings, kMaxOrvexFindings, check_orvex_finding) &&
         check_list(result.organs, kMaxOrvexOrgans,
                    [](const OrvexOrgan& o) {
                      return check_organ_fields(o.id, o.name, o.label, o.voxels);
                    }) &&
         check_orvex_labels(result.labels);
}

bool check_orvex_screen_organ(const OrvexScreenOrgan& organ) {
  return check_organ_fields(organ.id, organ.name, organ.label, organ.voxels);
}

// Unlike a reply, a saved screening may have an empty label text, since only the upper size limit
// applies here. `seriesId` is the one text that must not be empty, so its length is taken once and
// tested at both ends.
bool check_orvex_screen(const OrvexScreen& screen) {
  const std::size_t series = text::utf16_length(screen.seriesId);
  return within(screen.id, 100) && within(screen.studyUID, 200) && series >= 1 && series <= 2000 &&
         within(screen.source, 200) && within(screen.model, 200) && std::isfinite(screen.seconds) &&
         screen.labels.size() <= kMaxLabelText &&
         check_list(screen.findings, kMaxOrvexFindings, check_orvex_finding) &&
         check_list(screen.organs, kMaxOrvexOrgans, check_orvex_screen_organ);
}

}  // namespace lumivane::services

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::OrvexOrgan);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::OrvexFinding);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::OrvexResult);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::OrvexScreenOrgan);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::services::OrvexScreen);
