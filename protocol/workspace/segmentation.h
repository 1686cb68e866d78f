#pragma once

// A saved anatomy segmentation of one series, with one measurement per structure. The
// content comes from the segmentation services; the form does not interpret it, and the
// `labels` text (a base64 NIfTI-1 file, usually the largest member by far) is carried
// as one text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/workspace/forms.h"

namespace lumivane::workspace {

// A core value in three states: not measured (none: the key is left out), measured
// without a value (a present none: null), or a value. All three read back as written,
// so a saved or restored segmentation answers as the run that made it.
using CoreValue = std::optional<std::optional<double>>;

struct StructureMeasurement {
  std::string id;  // the structure's key in the segmentation task
  bool found = false;
  double voxels = 0;  // a whole number, held as a float
  double volumeMl = 0;
  std::optional<double> meanHu;
  CoreValue coreHu;
  CoreValue coreFatPercent;
  std::optional<std::int64_t> firstImage;  // image numbers counted from 1
  std::optional<std::int64_t> lastImage;
  std::optional<std::int64_t> largestImage;
  Point3 extentMm{};
  bool truncated = false;  // the structure reaches the edge of the volume
  friend bool operator==(const StructureMeasurement&, const StructureMeasurement&) = default;
};

struct Segmentation {
  std::string id;
  std::string studyUID;
  std::string seriesId;
  std::string source;  // fingerprint of the images the run was made from
  std::string model;
  std::string createdAt;
  std::string labels;
  std::vector<StructureMeasurement> structures;
  // The structures the user chose, in the order chosen: what the result lists and draws,
  // found or not, while the others measured beside them stay kept. Absent in a result
  // saved before the choice was kept; its key is then left out, so older readers, which
  // ignore a key they do not know, still read every result.
  std::optional<std::vector<std::string>> chosen{};
  friend bool operator==(const Segmentation&, const Segmentation&) = default;
};

void serialize_structure_measurement(const StructureMeasurement& measurement, json::Writer& w);
void serialize_segmentation(const Segmentation& segmentation, json::Writer& w);

json::Result<StructureMeasurement> read_structure_measurement_json(json::TextReader& r);
json::Result<Segmentation> read_segmentation_json(json::TextReader& r);
// JSON arrays of measurements or segmentations; the first item that fails fails the list.
json::Result<std::vector<StructureMeasurement>> read_structure_measurements_json(
    json::TextReader& r);
json::Result<std::vector<Segmentation>> read_segmentation_list_json(json::TextReader& r);

json::Result<StructureMeasurement> structure_measurement_from_value(const json::Value& v);
json::Result<Segmentation> segmentation_from_value(const json::Value& v);
json::Result<std::vector<StructureMeasurement>> read_structure_measurement_list_value(
    const json::Value& v);
// Stored bodies in stored order: those that read, in order; never fails.
std::vector<Segmentation> read_segmentation_rows(std::span<const json::Value> rows);

// Refuse what would not read back (a measure that is not finite, among others).
json::Result<json::Value> structure_measurement_to_json(const StructureMeasurement& measurement);
json::Result<json::Value> segmentation_to_json(const Segmentation& segmentation);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::StructureMeasurement> {
  using R = workspace::StructureMeasurement;
  static constexpr std::string_view name = "StructureMeasurement";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),
                 field("found", &R::found),
                 field("voxels", &R::voxels),
                 field("volumeMl", &R::volumeMl),
                 optional("meanHu", &R::meanHu),
                 three_state("coreHu", &R::coreHu, omit_when_absent, may_end),
                 three_state("coreFatPercent", &R::coreFatPercent, omit_when_absent, may_end),
                 optional("firstImage", &R::firstImage),
                 optional("lastImage", &R::lastImage),
                 optional("largestImage", &R::largestImage),
                 field("extentMm", &R::extentMm),
                 field("truncated", &R::truncated)};
};

template <>
struct Record<workspace::Segmentation> {
  using R = workspace::Segmentation;
  static constexpr std::string_view name = "Segmentation";
  static constexpr auto fields =
      std::tuple{field("id", &R::id),
                 field("studyUID", &R::studyUID),
                 field("seriesId", &R::seriesId),
                 field("source", &R::source),
                 field("model", &R::model),
                 field("createdAt", &R::createdAt),
                 field("labels", &R::labels),
                 field("structures", &R::structures),
                 optional("chosen", &R::chosen, omit_when_absent, may_end)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::StructureMeasurement);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::Segmentation);
