/*
 * Writes the study listing and the import and export counts as JSON. Functions that return a
 * string give a whole text, while those taking a writer add to a document the caller is building.
 * Key names, their order and the treatment of absent values come from the Record specialisations
 * in the header.
 */
#include "protocol/dicom/library_listing.h"

namespace lumivane::dicom {

std::string serialize_study_list(const std::vector<StudySummary>& studies) {
  return json::to_json(studies);
}

void serialize_study_summary(json::Writer& w, const StudySummary& study) {
  json::write(w, study);
}

void serialize_series_summary(json::Writer& w, const SeriesSummary& series) {
  json::write(w, series);
}

void serialize_temporal_grouping(json::Writer& w, const TemporalGrouping& grouping) {
  json::write(w, grouping);
}

// The basis is written by name, so trigger_time becomes "trigger-time".
void write_temporal_basis(json::Writer& w, TemporalBasis basis) {
  json::write(w, basis);
}

std::string serialize_import_summary(const ImportSummary& summary) {
  return json::to_json(summary);
}

void serialize_import_issue(json::Writer& w, const ImportIssue& issue) {
  json::write(w, issue);
}

std::string serialize_import_result(const ImportResult& result) {
  return json::to_json(result);
}

// When a key is present the returned text contains it, so this text must not be logged either.
std::string serialize_export_result(const ExportResult& result) {
  return json::to_json(result);
}

}  // namespace lumivane::dicom

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::TemporalGrouping);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::SeriesSummary);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::StudySummary);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::ImportIssue);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::ImportSummary);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::ImportResult);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::ExportResult);
