/*
 * Binds segmentations and their measurements to the generic JSON code, for text and for parsed
 * values. Measurements are nested in a segmentation and follow it through each conversion. Writing
 * to text does not test the numbers, whereas converting to a value does and can refuse.
 */
#include "protocol/workspace/segmentation.h"

namespace lumivane::workspace {

// A `voxels` or `volumeMl` that is not finite goes out as null, which a plain number field does
// not read back, so a measurement made in code needs json::check first.
void serialize_structure_measurement(const StructureMeasurement& measurement, json::Writer& w) {
  json::write(w, measurement);
}
void serialize_segmentation(const Segmentation& segmentation, json::Writer& w) {
  json::write(w, segmentation);
}

json::Result<StructureMeasurement> read_structure_measurement_json(json::TextReader& r) {
  return read_json<StructureMeasurement>(r);
}
json::Result<Segmentation> read_segmentation_json(json::TextReader& r) {
  return read_json<Segmentation>(r);
}
json::Result<std::vector<StructureMeasurement>> read_structure_measurements_json(
    json::TextReader& r) {
  return read_json<std::vector<StructureMeasurement>>(r);
}
// One measurement that does not read fails its segmentation and with it the list.
json::Result<std::vector<Segmentation>> read_segmentation_list_json(json::TextReader& r) {
  return read_json<std::vector<Segmentation>>(r);
}

json::Result<StructureMeasurement> structure_measurement_from_value(const json::Value& v) {
  return json::from_value<StructureMeasurement>(v);
}
json::Result<Segmentation> segmentation_from_value(const json::Value& v) {
  return json::from_value<Segmentation>(v);
}
json::Result<std::vector<StructureMeasurement>> read_structure_measurement_list_value(
    const json::Value& v) {
  return json::from_value<std::vector<StructureMeasurement>>(v);
}
// A row that fails costs only itself: of three rows with a damaged second, the first and third
// come back, now at positions 0 and 1.
std::vector<Segmentation> read_segmentation_rows(std::span<const json::Value> rows) {
  return json::read_rows<Segmentation>(rows);
}

json::Result<json::Value> structure_measurement_to_json(const StructureMeasurement& measurement) {
  return json::to_value(measurement);
}
// A single NaN `volumeMl` among the structures refuses the whole segmentation.
json::Result<json::Value> segmentation_to_json(const Segmentation& segmentation) {
  return json::to_value(segmentation);
}

}  // namespace lumivane::workspace

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::StructureMeasurement);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::Segmentation);
