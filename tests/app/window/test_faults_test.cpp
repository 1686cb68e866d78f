#include "app/window/test_faults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::app::window {
namespace {

json::Object object(const char* text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed && parsed->kind() == json::Value::Kind::object) << text;
  return parsed->as_object();
}

// What became of one call: its answer, if the faults gave one, and its arguments after.
struct Outcome {
  std::optional<CommandReply> reply;
  std::string arguments;
};

Outcome call(const TestFaults& faults, const char* name, const char* arguments) {
  Outcome outcome;
  CommandCall command{name, *json::parse(arguments),
                      [&outcome](CommandReply reply) { outcome.reply = std::move(reply); }};
  const bool answered = faults.apply(command);
  EXPECT_EQ(answered, outcome.reply.has_value()) << name;
  outcome.arguments = json::to_json(std::get<json::Value>(command.arguments));
  return outcome;
}

TEST(TestFaults, RefusesOrSpoilsOnlyTheCommandsAskedFor) {
  TestFaults faults;
  for (const char* message :
       {R"({"fault":"refuse","command":"voice_status"})",
        R"({"fault":"unreadable","command":"viewer_tool_reply","argument":"image"})",
        R"({"fault":"refuse","command":"review_status"})",
        R"({"fault":"none","command":"review_status"})"})
    ASSERT_TRUE(faults.take(object(message))) << message;

  const Outcome refused = call(faults, "voice_status", "null");
  ASSERT_TRUE(refused.reply);
  EXPECT_EQ(*refused.reply,
            (CommandReply{false, json::to_json(std::string("This test start refuses voice_status."))}));

  // The image alone is spoilt; the call goes on to its command.
  const Outcome spoilt = call(faults, "viewer_tool_reply", R"({"id":"7","image":"iVBORw0K"})");
  EXPECT_FALSE(spoilt.reply);
  EXPECT_EQ(spoilt.arguments.find("iVBORw0K"), std::string::npos) << spoilt.arguments;
  EXPECT_NE(spoilt.arguments.find(R"("id":"7")"), std::string::npos) << spoilt.arguments;

  // A reply without an image, a command whose fault ended and one never named run as sent.
  struct Case {
    const char* name;
    const char* arguments;
  };
  for (const Case& same : std::vector<Case>{{"viewer_tool_reply", R"({"id":"8","error":"x"})"},
                                            {"review_status", "null"},
                                            {"voice_start", "null"},
                                            {"voice_statuses", "null"}}) {
    const Outcome outcome = call(faults, same.name, same.arguments);
    EXPECT_FALSE(outcome.reply) << same.name;
    EXPECT_EQ(outcome.arguments, json::to_json(*json::parse(same.arguments))) << same.name;
  }
}

TEST(TestFaults, TakesOnlyFaultMessages) {
  TestFaults faults;
  for (const char* message :
       {R"({"shot":"x"})", R"({"fault":"refuse"})", R"({"fault":"refuse","command":3})",
        R"({"fault":"unreadable","command":"viewer_tool_reply"})",
        R"({"fault":"break","command":"voice_status"})"})
    EXPECT_FALSE(faults.take(object(message))) << message;
  EXPECT_FALSE(call(faults, "voice_status", "null").reply);
}

}  // namespace
}  // namespace lumivane::app::window
