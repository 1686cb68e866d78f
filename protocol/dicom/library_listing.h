#pragma once

// What the library answers the front end: the listing of its studies and series, and the
// counts of an import, a restore and an export. These records are only written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/dicom/instance.h"
#include "protocol/json/json.h"

namespace lumivane::dicom {

// What tells the phases of a series apart; the order is also the numbering.
enum class TemporalBasis : std::uint8_t {
  temporal_position,
  trigger_time,
  acquisition_number,
  acquisition_time,
  content_time,
  instance_number,
  gated_series,
};

struct TemporalGrouping {
  std::uint64_t slices = 0;  // per phase
  std::uint64_t phases = 0;
  TemporalBasis basis = TemporalBasis::temporal_position;
  std::vector<std::string> labels;  // one per phase
};

struct SeriesSummary {
  std::string id;  // the seriesId by which commands and records refer to the series
  std::string uid;
  std::string description;
  std::string modality;
  double number = 0;
  std::vector<Instance> instances;  // in series order
  std::uint64_t frameCount = 0;
  std::optional<std::string> volumeReason;  // none when the series can form a volume
  std::optional<TemporalGrouping> temporal;
};

struct StudySummary {
  std::string id;
  std::string description;
  std::string patientName;
  std::string patientId;
  std::string date;
  std::vector<std::string> modalities;
  std::vector<SeriesSummary> series;
  std::optional<std::string> exampleId;
};

struct ImportIssue {
  std::string file;
  std::string reason;  // the sentence that tells the user why the file was not imported
};

struct ImportSummary {
  std::uint64_t added = 0;
  std::vector<ImportIssue> issues;
  std::uint64_t duplicates = 0;
  std::vector<std::string> studyIds;
};

// The result of restoring a workspace archive or opening a share file.
struct ImportResult {
  std::uint64_t added = 0;
  std::uint64_t duplicates = 0;
  std::vector<std::string> studyIds;
  std::uint64_t annotations = 0;
  std::uint64_t keyImages = 0;
  std::uint64_t notes = 0;
  bool annotationsOnly = false;
};

// The result of writing a workspace archive or a share file. `key` opens a share file;
// it is a secret and must never be logged.
struct ExportResult {
  std::uint64_t images = 0;
  std::uint64_t studies = 0;
  std::optional<std::string> key;
};

// Writers. Absent `exampleId` and `temporal` leave their keys out; absent `volumeReason`
// and `key` are written as null.
std::string serialize_study_list(const std::vector<StudySummary>& studies);
void serialize_study_summary(json::Writer& w, const StudySummary& study);
void serialize_series_summary(json::Writer& w, const SeriesSummary& series);
void serialize_temporal_grouping(json::Writer& w, const TemporalGrouping& grouping);
void write_temporal_basis(json::Writer& w, TemporalBasis basis);
std::string serialize_import_summary(const ImportSummary& summary);
void serialize_import_issue(json::Writer& w, const ImportIssue& issue);
std::string serialize_import_result(const ImportResult& result);
std::string serialize_export_result(const ExportResult& result);

}  // namespace lumivane::dicom

namespace lumivane::json {

template <>
struct EnumNames<dicom::TemporalBasis> {
  static constexpr std::array<std::string_view, 7> names{
      "temporal-position", "trigger-time",    "acquisition-number", "acquisition-time",
      "content-time",      "instance-number", "gated-series"};
};

template <>
struct Record<dicom::TemporalGrouping> {
  using T = dicom::TemporalGrouping;
  static constexpr std::string_view name = "TemporalGrouping";
  static constexpr auto fields =
      std::tuple{field("slices", &T::slices), field("phases", &T::phases),
                 field("basis", &T::basis), field("labels", &T::labels)};
};

template <>
struct Record<dicom::SeriesSummary> {
  using S = dicom::SeriesSummary;
  static constexpr std::string_view name = "SeriesSummary";
  static constexpr auto fields = std::tuple{field("id", &S::id),
                                            field("uid", &S::uid),
                                            field("description", &S::description),
                                            field("modality", &S::modality),
                                            field("number", &S::number),
                                            field("instances", &S::instances),
                                            field("frameCount", &S::frameCount),
                                            optional("volumeReason", &S::volumeReason),
                                            optional("temporal", &S::temporal, omit_when_absent)};
};

template <>
struct Record<dicom::StudySummary> {
  using S = dicom::StudySummary;
  static constexpr std::string_view name = "StudySummary";
  static constexpr auto fields = std::tuple{field("id", &S::id),
                                            field("description", &S::description),
                                            field("patientName", &S::patientName),
                                            field("patientId", &S::patientId),
                                            field("date", &S::date),
                                            field("modalities", &S::modalities),
                                            field("series", &S::series),
                                            optional("exampleId", &S::exampleId, omit_when_absent)};
};

template <>
struct Record<dicom::ImportIssue> {
  static constexpr std::string_view name = "ImportIssue";
  static constexpr auto fields = std::tuple{field("file", &dicom::ImportIssue::file),
                                            field("reason", &dicom::ImportIssue::reason)};
};

template <>
struct Record<dicom::ImportSummary> {
  using S = dicom::ImportSummary;
  static constexpr std::string_view name = "ImportSummary";
  static constexpr auto fields =
      std::tuple{field("added", &S::added), field("issues", &S::issues),
                 field("duplicates", &S::duplicates), field("studyIds", &S::studyIds)};
};

template <>
struct Record<dicom::ImportResult> {
  using R = dicom::ImportResult;
  static constexpr std::string_view name = "ImportResult";
  static constexpr auto fields = std::tuple{field("added", &R::added),
                                            field("duplicates", &R::duplicates),
                                            field("studyIds", &R::studyIds),
                                            field("annotations", &R::annotations),
                                            field("keyImages", &R::keyImages),
                                            field("notes", &R::notes),
                                            field("annotationsOnly", &R::annotationsOnly)};
};

template <>
struct Record<dicom::ExportResult> {
  using R = dicom::ExportResult;
  static constexpr std::string_view name = "ExportResult";
  static constexpr auto fields = std::tuple{
      field("images", &R::images), field("studies", &R::studies), optional("key", &R::key)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::TemporalGrouping);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::SeriesSummary);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::StudySummary);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::ImportIssue);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::ImportSummary);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::ImportResult);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::ExportResult);
