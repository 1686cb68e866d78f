/*
 * Binds reports and their observations to the generic JSON code, for text and for parsed values. A
 * report carries its observations inside it, so reading or writing one takes them along, and the
 * observation functions serve those handled on their own. The list readers are all or nothing,
 * while the row reader keeps what it can.
 */
#include "protocol/workspace/report.h"

namespace lumivane::workspace {

void serialize_report_observation(const ReportObservation& observation, json::Writer& w) {
  json::write(w, observation);
}
void serialize_report(const Report& report, json::Writer& w) {
  json::write(w, report);
}

json::Result<ReportObservation> read_report_observation_json(json::TextReader& r) {
  return read_json<ReportObservation>(r);
}
json::Result<Report> read_report_json(json::TextReader& r) {
  return read_json<Report>(r);
}
json::Result<std::vector<ReportObservation>> read_report_observations_json(json::TextReader& r) {
  return read_json<std::vector<ReportObservation>>(r);
}
// Failure travels outward: one observation that does not read fails its report, and that report
// fails the list.
json::Result<std::vector<Report>> read_report_list_json(json::TextReader& r) {
  return read_json<std::vector<Report>>(r);
}

json::Result<ReportObservation> report_observation_from_value(const json::Value& v) {
  return json::from_value<ReportObservation>(v);
}
json::Result<Report> report_from_value(const json::Value& v) {
  return json::from_value<Report>(v);
}
json::Result<std::vector<ReportObservation>> read_report_observation_list_value(
    const json::Value& v) {
  return json::from_value<std::vector<ReportObservation>>(v);
}
json::Result<std::vector<Report>> read_report_list_value(const json::Value& v) {
  return json::from_value<std::vector<Report>>(v);
}
// The unit dropped is the whole report: with three rows and a bad observation in the second, the
// result holds the first and third.
std::vector<Report> read_report_rows(std::span<const json::Value> rows) {
  return json::read_rows<Report>(rows);
}

json::Result<json::Value> report_observation_to_json(const ReportObservation& observation) {
  return json::to_value(observation);
}
// The observations are converted with the report, so one that would not read back refuses the
// whole report.
json::Result<json::Value> report_to_json(const Report& report) {
  return json::to_value(report);
}

}  // namespace lumivane::workspace

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::ReportObservation);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Report);
