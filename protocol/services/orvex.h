#pragma once

// The abdominal screening: the Orvex service's reply (`OrvexResult`) and the saved
// screening made from it (`OrvexScreen`), kept as one item of the workspace section
// "orvexScreens". The reply is outside input: it is read with every key required and
// none null, integers within their range, and then held to the limits below before
// anything of it is used or saved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/services/label_text.h"

namespace lumivane::services {

// One organ the service delineated. Slices count along the third axis of the volume
// that was sent, from 0.
struct OrvexOrgan {
  std::string id;
  std::string name;
  std::uint32_t label = 0;  // the organ's value in the label volume
  double voxels = 0;
  std::uint32_t firstSlice = 0;
  std::uint32_t lastSlice = 0;
  std::uint32_t largestSlice = 0;
  bool truncated = false;  // cut off by the scanned range
  friend bool operator==(const OrvexOrgan&, const OrvexOrgan&) = default;
};

struct OrvexFinding {
  std::string id;
  std::string organ;  // the id of the organ concerned
  std::string organName;
  std::string finding;
  double score = 0;  // 0 to 1 in an accepted reply
  friend bool operator==(const OrvexFinding&, const OrvexFinding&) = default;
};

struct OrvexResult {
  std::string model;
  double seconds = 0;
  std::string device;
  std::vector<OrvexFinding> findings;
  std::vector<OrvexOrgan> organs;
  std::string labels;  // standard base64 of a NIfTI-1 file, gzip-compressed or not
  friend bool operator==(const OrvexResult&, const OrvexResult&) = default;
};

// An organ of a saved screening: the reply's organ and the 1-based numbers, in the
// series' image order, of the images nearest to its three slices.
struct OrvexScreenOrgan {
  std::string id;
  std::string name;
  std::uint32_t label = 0;
  double voxels = 0;
  std::uint32_t firstSlice = 0;
  std::uint32_t lastSlice = 0;
  std::uint32_t largestSlice = 0;
  bool truncated = false;
  std::int64_t firstImage = 0;
  std::int64_t lastImage = 0;
  std::int64_t largestImage = 0;
  friend bool operator==(const OrvexScreenOrgan&, const OrvexScreenOrgan&) = default;
};

struct OrvexScreen {
  std::string id;        // version 4 UUID, lower-case hyphenated
  std::string studyUID;  // of the series' first image
  std::string seriesId;
  std::string source;  // fingerprint of the screened images, 64 lower-case hex digits
  std::string model;
  double seconds = 0;
  std::string createdAt;  // RFC 3339 UTC with milliseconds: 2024-05-01T08:30:00.123Z
  std::string labels;
  std::vector<OrvexFinding> findings;
  std::vector<OrvexScreenOrgan> organs;
  friend bool operator==(const OrvexScreen&, const OrvexScreen&) = default;
};

inline constexpr std::size_t kMaxOrvexFindings = 400;
inline constexpr std::size_t kMaxOrvexOrgans = 64;

// Readers from a parsed value (object or positional form); the first problem fails the
// whole record, in the JSON reader's words.
json::Result<OrvexResult> orvex_result_from_value(const json::Value& v);
json::Result<OrvexOrgan> orvex_organ_from_value(const json::Value& v);
json::Result<OrvexFinding> orvex_finding_from_value(const json::Value& v);
json::Result<OrvexScreenOrgan> orvex_screen_organ_from_value(const json::Value& v);
json::Result<OrvexScreen> orvex_screen_from_value(const json::Value& v);
json::Result<std::vector<OrvexOrgan>> read_orvex_organ_list_value(const json::Value& v);
json::Result<std::vector<OrvexFinding>> read_orvex_finding_list_value(const json::Value& v);
json::Result<std::vector<OrvexScreenOrgan>> read_orvex_screen_organ_list_value(
    const json::Value& v);
json::Result<std::vector<std::string>> read_text_list_value(const json::Value& v);

// Writers; every key written, a number that is not finite as null.
std::string serialize_orvex_screen(const OrvexScreen& screen);
std::string serialize_orvex_finding(const OrvexFinding& finding);
std::string serialize_orvex_screen_organ(const OrvexScreenOrgan& organ);
void serialize_orvex_screen(json::Writer& w, const OrvexScreen& screen);
// The stored body. Refuses what would not read back (a number that is not finite).
json::Result<json::Value> orvex_screen_to_value(const OrvexScreen& screen);
json::Result<json::Value> orvex_finding_to_value(const OrvexFinding& finding);
json::Result<json::Value> orvex_screen_organ_to_value(const OrvexScreenOrgan& organ);

// The workspace row of one raw element of a restored workspace's "orvexScreens": the
// members `id` and `studyUID` when the value is an object and they are texts, and the
// whole value as body. Never fails; the body is not checked here.
struct OrvexScreenRow {
  std::string id;                       // empty when the value has no text `id`
  std::optional<std::string> studyUID;  // none when it has no text `studyUID`
  json::Value body;
};
OrvexScreenRow orvex_screen_item_row(const json::Value& v);

// The checks an accepted reply and a loaded screening must pass. Lengths count UTF-16
// code units.
bool check_orvex_finding(const OrvexFinding& finding);
// `check_label_text`: the reply's labels are held to the limit of saved labels.
bool check_orvex_labels(std::string_view labels);
bool check_orvex_result(const OrvexResult& result);
bool check_orvex_screen_organ(const OrvexScreenOrgan& organ);
// What a loaded screening must pass; `labels` is held to `kMaxLabelText` bytes (its
// characters are not checked). The screening a run builds is checked with
// it before it is saved, so that nothing is saved that would not load.
bool check_orvex_screen(const OrvexScreen& screen);

}  // namespace lumivane::services

namespace lumivane::json {

template <>
struct Record<services::OrvexOrgan> {
  using R = services::OrvexOrgan;
  static constexpr std::string_view name = "OrvexOrgan";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("name", &R::name),
                                            field("label", &R::label),
                                            field("voxels", &R::voxels),
                                            field("firstSlice", &R::firstSlice),
                                            field("lastSlice", &R::lastSlice),
                                            field("largestSlice", &R::largestSlice),
                                            field("truncated", &R::truncated)};
};

template <>
struct Record<services::OrvexFinding> {
  using R = services::OrvexFinding;
  static constexpr std::string_view name = "OrvexFinding";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("organ", &R::organ), field("organName", &R::organName),
                 field("finding", &R::finding), field("score", &R::score)};
};

template <>
struct Record<services::OrvexResult> {
  using R = services::OrvexResult;
  static constexpr std::string_view name = "OrvexResult";
  static constexpr auto fields = std::tuple{
      field("model", &R::model),       field("seconds", &R::seconds), field("device", &R::device),
      field("findings", &R::findings), field("organs", &R::organs),   field("labels", &R::labels)};
};

template <>
struct Record<services::OrvexScreenOrgan> {
  using R = services::OrvexScreenOrgan;
  static constexpr std::string_view name = "OrvexScreenOrgan";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("name", &R::name),
                                            field("label", &R::label),
                                            field("voxels", &R::voxels),
                                            field("firstSlice", &R::firstSlice),
                                            field("lastSlice", &R::lastSlice),
                                            field("largestSlice", &R::largestSlice),
                                            field("truncated", &R::truncated),
                                            field("firstImage", &R::firstImage),
                                            field("lastImage", &R::lastImage),
                                            field("largestImage", &R::largestImage)};
};

template <>
struct Record<services::OrvexScreen> {
  using R = services::OrvexScreen;
  static constexpr std::string_view name = "OrvexScreen";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("studyUID", &R::studyUID),
                                            field("seriesId", &R::seriesId),
                                            field("source", &R::source),
                                            field("model", &R::model),
                                            field("seconds", &R::seconds),
                                            field("createdAt", &R::createdAt),
                                            field("labels", &R::labels),
                                            field("findings", &R::findings),
                                            field("organs", &R::organs)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::OrvexOrgan);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::OrvexFinding);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::OrvexResult);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::OrvexScreenOrgan);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::services::OrvexScreen);
