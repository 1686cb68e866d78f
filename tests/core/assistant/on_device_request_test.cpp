/*
 * Checks the JSON request written for the on-device model and the tool definitions it carries. The
 * first three tests build a request from a model name and input items, write it out as JSON and
 * read it back through two helpers, one for member order and one for lookups. Prompt, tool order
 * and narrowed schemas are held to exact values, so a deliberate change to any of them has to be
 * made here too. The last test looks at the wider list of collected tools instead, where the
 * schema id stays in place.
 */
#include "core/assistant/on_device_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::core::assistant {
namespace {

std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const json::Member& m : object.as_object()) out.push_back(m.key);
  return out;
}

// A missing key records a failure and yields a shared null, so the caller still gets a valid
// reference; ASSERT_NE would not compile in a function that returns a value. Otherwise the
// reference points into `object`, which has to outlive it.
const json::Value& at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.as_object().find(key);
  EXPECT_NE(v, nullptr) << key;
  static const json::Value null;
  return v != nullptr ? *v : null;
}

TEST(OnDeviceRequest, BodyMembersInOrderWithTheItemsUnchanged) {
  json::Array items{*json::parse(R"({"role":"user","content":"Hello"})")};
  const json::Value body =
      ai::write_responses_request(build_on_device_assistant_request("fake-4b", items));
  EXPECT_EQ(keys(body), (std::vector<std::string>{"model", "instructions", "input", "tools",
                                                  "parallel_tool_calls", "max_output_tokens",
                                                  "stream"}));
  EXPECT_EQ(at(body, "model").as_string(), "fake-4b");
  EXPECT_EQ(at(body, "input").as_array(), items);
  EXPECT_FALSE(at(body, "parallel_tool_calls").as_bool());
  EXPECT_EQ(at(body, "max_output_tokens").as_u64(), 1500u);
  EXPECT_TRUE(at(body, "stream").as_bool());
  // Building and writing the same input a second time must give the same text.
  EXPECT_EQ(json::to_json(body), json::to_json(ai::write_responses_request(
                                     build_on_device_assistant_request("fake-4b", items))));
  // An empty item list still writes `input`, as an empty array.
  EXPECT_TRUE(at(ai::write_responses_request(build_on_device_assistant_request("m", {})), "input")
                  .as_array()
                  .empty());

  const std::string_view prompt = on_device_system_prompt();
  EXPECT_EQ(at(body, "instructions").as_string(), prompt);
  // Five line breaks and none at the end: six lines.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 5);
  EXPECT_FALSE(prompt.ends_with('\n'));
  // Only line breaks and printable ASCII pass. A byte of 0x80 or more fails whether `char` is
  // signed or not.
  EXPECT_TRUE(std::all_of(prompt.begin(), prompt.end(),
                          [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
}

TEST(OnDeviceRequest, TenToolsInTableOrderWithShortDescriptionsAndNoSchemaId) {
  const json::Value body = ai::write_responses_request(build_on_device_assistant_request("m", {}));
  std::vector<std::string> names;
  for (const json::Value& tool : at(body, "tools").as_array()) {
    names.push_back(at(tool, "name").as_string());
    EXPECT_EQ(at(tool, "parameters").as_object().find("$schema"), nullptr) << names.back();
    EXPECT_TRUE(at(tool, "strict").as_bool());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"segment_anatomy", "capture_viewport",
                                             "get_viewer_state", "open_example_study",
                                             "select_viewer_series", "navigate_viewer_slice",
                                             "step_viewer_slice", "set_viewer_window",
                                             "apply_viewer_preset", "transform_viewer"}));
  const json::Value& set_window = at(body, "tools").as_array()[7];
  EXPECT_EQ(at(set_window, "description").as_string(), "Sets the window width and center.");
  EXPECT_EQ(keys(at(set_window, "parameters")).front(), "type");
}

TEST(OnDeviceRequest, SegmentationOffersNineStructuresAndKeepsTheRestOfItsSchema) {
  // Copied, not bound by reference: the request body is a temporary that is gone after this
  // statement.
  const json::Value segment =
      at(ai::write_responses_request(build_on_device_assistant_request("m", {})), "tools")
          .as_array()[0];
  const json::Value& structures = at(at(at(segment, "parameters"), "properties"), "structures");
  EXPECT_EQ(json::to_json(at(at(structures, "items"), "enum")),
            R"(["liver","pancreas","spleen","kidneys","kidney_left","kidney_right","aorta","spine","lumbar_spine"])");
  // Only the enum is narrowed to nine names; `maxItems` stays at 39.
  EXPECT_EQ(at(structures, "maxItems").as_u64(), 39u);
}

TEST(OnDeviceRequest, CloudDefinitionsKeepTheSchemaIdAndLeaveOutHiddenTools) {
  const json::Array tools = collect_function_tools();
  EXPECT_EQ(tools.size(), 33u);
  for (const json::Value& tool : tools) {
    EXPECT_NE(at(tool, "name").as_string(), "capture_series_overview");
    EXPECT_NE(at(tool, "parameters").as_object().find("$schema"), nullptr);
  }
  EXPECT_FALSE(adapt_tools_for_on_device_model(json::Value("not an object")));
  EXPECT_FALSE(adapt_tools_for_on_device_model(*json::parse(R"({"name":"open_report"})")));
}

}  // namespace
}  // namespace lumivane::core::assistant
