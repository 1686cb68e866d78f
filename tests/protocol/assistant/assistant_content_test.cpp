/*
 * Checks the JSON written for image findings and for the parts of a tool's content, comparing
 * exact text so that member order and empty strings count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/assistant/image_finding.h"
#include "protocol/assistant/tool_content.h"
#include "protocol/json/json.h"

namespace lumivane::assistant {
namespace {

std::string text_of(const json::Value& v) {
  json::Writer w;
  json::write(w, v);
  return w.take();
}

TEST(ImageFindings, WrittenInOrderWithEveryMember) {
  const std::vector<ImageFinding> findings{
      {"Hypodense lesion 2 cm", "right lobe", FindingConfidence::medium},
      {"Cyst \U0001F9EA", "", FindingConfidence::high}};
  // The emoji stands in an ordinary literal between two raw ones, because \U escapes are not
  // processed inside a raw string.
  EXPECT_EQ(text_of(image_finding_to_value(findings[1])),
            R"({"description":"Cyst )"
            "\U0001F9EA"
            R"(","location":"","confidence":"high"})");
  EXPECT_EQ(text_of(image_findings_to_value(findings)),
            R"([{"description":"Hypodense lesion 2 cm","location":"right lobe",)"
            R"("confidence":"medium"},{"description":"Cyst )"
            "\U0001F9EA"
            R"(","location":"","confidence":"high"}])");
  EXPECT_EQ(text_of(image_findings_to_value({})), "[]");
}

TEST(ToolContent, PartsKeepTheirOrderAndTexts) {
  // Texts keep their outer spaces, and an empty one is still a part. The image is built as type
  // then data, but data is written before mimeType.
  std::vector<json::Value> values = tool_content_to_values(
      {ToolText{"  Window set. "}, ToolImage{"image/png", "iVBORw0KGgo="}, ToolText{""}});
  std::vector<std::string> texts;
  for (const json::Value& v : values) texts.push_back(text_of(v));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"type":"text","text":"  Window set. "})",
                       R"({"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"})",
                       R"({"type":"text","text":""})"}));
  EXPECT_TRUE(tool_content_to_values({}).empty());
}

}  // namespace
}  // namespace lumivane::assistant
