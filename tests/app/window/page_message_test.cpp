#include "app/window/page_message.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"

namespace lumivane::app::window {
namespace {

TEST(PageMessage, ReadsTheCommandAndItsArguments) {
  auto message =
      read_page_message(R"({"cmd":"import_paths","args":{"paths":["/a","/b"]},"call":"k:7"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, "k:7");
  const CommandCall& call = message->call;
  EXPECT_EQ(call.name, "import_paths");
  const auto& args = std::get<json::Value>(call.arguments);
  ASSERT_EQ(args.kind(), json::Value::Kind::object);
  EXPECT_EQ(args.as_object().find("paths")->as_array().size(), 2u);

  // No arguments at all reach the dispatcher as no object, which it reads as absent keys.
  auto bare = read_page_message(R"({"cmd":"list_studies","call":"k:8"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::get<json::Value>(bare->call.arguments).is_null());
}

TEST(PageMessage, RefusesWhatIsNotACommandMessage) {
  for (const char* text : {"", "not json", "[]", R"("list_studies")", R"({"args":{}})",
                           R"({"cmd":5,"call":"k:1"})", R"({"cmd":null,"call":"k:1"})",
                           // The answer goes back by the call's id: a call without one
                           // could never be answered.
                           R"({"cmd":"list_studies"})", R"({"cmd":"list_studies","call":""})",
                           R"({"cmd":"list_studies","call":3})"}) {
    EXPECT_FALSE(read_page_message(text)) << text;
  }
}

TEST(PageMessage, WrapsAnswersAndFailuresForThePage) {
  struct Case {
    CommandReply reply;
    const char* text;
  };
  const Case cases[] = {
      {{true, R"([{"id":"1.2"}])"}, R"({"ok":true,"value":[{"id":"1.2"}]})"},
      {{true, "null"}, R"({"ok":true,"value":null})"},
      {{false, R"("That study is not in the library.")"},
       R"({"ok":false,"error":"That study is not in the library."})"},
  };
  for (const Case& c : cases) {
    const std::string text = page_reply_text(c.reply);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(json::parse(text)) << text;
  }
}

}  // namespace
}  // namespace lumivane::app::window
