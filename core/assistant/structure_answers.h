#pragma once

// The answers of the analysis operations: the structures a segmentation found (with a
// bone-density band for one vertebra and a density summary for the paraspinal muscles)
// and the findings an abdominal screening flagged. The results are read strictly: one
// member of the wrong form makes the whole answer the fallback "Done.".

#include <optional>
#include <string>
#include <vector>

#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// One entry of a segmentation result's `structures`.
struct StructureFinding {
  std::string structure;  // display name
  bool found = false;
  std::optional<double> volumeMl;
  std::optional<double> meanHu;
  std::optional<double> interiorMeanHu;
  std::optional<double> interiorFatPercent;
  std::optional<std::string> images;  // the range of images it spans, "12-40"
  std::optional<double> largestOnImage;
  bool partial = false;  // cut off by the edge of the scan
};

// The sentences of a `segment_anatomy` (or `show_3d_model`) result; "Done." for a result
// of another form.
std::string describe_structure_findings(const std::optional<json::Value>& result);
// The answer of a `screen_abdomen` result; "Done." for a result of another form.
std::string describe_screening_findings(const std::optional<json::Value>& result);

// One sentence; a structure that was not found gets no closing period.
std::string describe_structure(const StructureFinding& s);
// The found paraspinal muscles with an interior density, in input order.
std::vector<const StructureFinding*> collect_paraspinal_muscle_structures(
    const std::vector<StructureFinding>& structures);
// 1234567 gives "1,234,567".
std::string format_grouped_integer(double x);

}  // namespace lumivane::core::assistant
