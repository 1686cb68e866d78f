#include "app/window/page_message.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"

namespace lumivane::app::window {
namespace {

TEST(PageMessage, ReadsTheCommandAndItsArguments) {
  auto call = read_page_message(R"({"cmd":"import_paths","args":{"paths":["/a","/b"]}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "import_paths");
  const auto& args = std::get<json::Value>(call->arguments);
  ASSERT_EQ(args.kind(), json::Value::Kind::object);
  EXPECT_EQ(args.as_object().find("paths")->as_array().size(), 2u);

  // No arguments at all reach the dispatcher as no object, which it reads as absent keys.
  auto bare = read_page_message(R"({"cmd":"list_studies"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::get<json::Value>(bare->arguments).is_null());
}

TEST(PageMessage, RefusesWhatIsNotACommandMessage) {
  for (const char* text : {"", "not json", "[]", R"("list_studies")", R"({"args":{}})",
                           R"({"cmd":5})", R"({"cmd":null})"}) {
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
