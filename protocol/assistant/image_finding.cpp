/*
 * Builds the JSON values of image findings; the list form converts each finding through the single
 * form and keeps the order of the span.
 */
#include "protocol/assistant/image_finding.h"

namespace lumivane::assistant {

json::Value image_finding_to_value(const ImageFinding& finding) {
  json::Object object;
  object.insert_or_assign("description", json::Value(finding.description));
  object.insert_or_assign("location", json::Value(finding.location));
  // Confidence travels as its name, not its number: FindingConfidence::medium becomes "medium".
  object.insert_or_assign(
      "confidence",
      json::Value(std::string(json::Codec<FindingConfidence>::name(finding.confidence))));
  return json::Value(std::move(object));
}

json::Value image_findings_to_value(std::span<const ImageFinding> findings) {
  json::Array items;
  items.reserve(findings.size());
  for (const ImageFinding& finding : findings) items.push_back(image_finding_to_value(finding));
  return json::Value(std::move(items));
}

}  // namespace lumivane::assistant
