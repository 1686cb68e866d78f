#pragma once

// A report on a study: the template it follows, the observations dictated or typed for
// it, its text and its times. Times are texts kept as they are. A report always writes
// its three optional texts, as null when absent; an observation leaves out an absent
// view.

#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/forms.h"
#include "protocol/workspace/view.h"

namespace lumivane::workspace {

struct ReportObservation {
  std::string id;
  std::string text;
  std::optional<SavedView> view;  // the view on which it was made
  std::string createdAt;
  friend bool operator==(const ReportObservation&, const ReportObservation&) = default;
};

struct Report {
  std::string id;
  std::optional<std::string> studyUID;
  std::optional<std::string> templateId;
  std::vector<ReportObservation> observations;  // in order; may be empty
  std::string text;
  std::optional<std::string> generatedAt;  // none when the text was not generated
  std::string updatedAt;
  friend bool operator==(const Report&, const Report&) = default;
};

void serialize_report_observation(const ReportObservation& observation, json::Writer& w);
void serialize_report(const Report& report, json::Writer& w);

json::Result<ReportObservation> read_report_observation_json(json::TextReader& r);
json::Result<Report> read_report_json(json::TextReader& r);
// JSON arrays of observations or reports; the first item that fails fails the list.
json::Result<std::vector<ReportObservation>> read_report_observations_json(json::TextReader& r);
json::Result<std::vector<Report>> read_report_list_json(json::TextReader& r);

json::Result<ReportObservation> report_observation_from_value(const json::Value& v);
json::Result<Report> report_from_value(const json::Value& v);
json::Result<std::vector<ReportObservation>> read_report_observation_list_value(
    const json::Value& v);
json::Result<std::vector<Report>> read_report_list_value(const json::Value& v);
// Stored bodies in stored order: those that read, in order; never fails.
std::vector<Report> read_report_rows(std::span<const json::Value> rows);

// Refuse what would not read back.
json::Result<json::Value> report_observation_to_json(const ReportObservation& observation);
json::Result<json::Value> report_to_json(const Report& report);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::ReportObservation> {
  using R = workspace::ReportObservation;
  static constexpr std::string_view name = "ReportObservation";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("text", &R::text),
                                            optional("view", &R::view, omit_when_absent, may_end),
                                            field("createdAt", &R::createdAt)};
};

template <>
struct Record<workspace::Report> {
  using R = workspace::Report;
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            optional("studyUID", &R::studyUID),
                                            optional("templateId", &R::templateId),
                                            field("observations", &R::observations),
                                            field("text", &R::text),
                                            optional("generatedAt", &R::generatedAt),
                                            field("updatedAt", &R::updatedAt)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::ReportObservation);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Report);
