/*
 * Checks that a token record is written with a fixed member order and reads back the same, and
 * fixes which JSON forms the reader takes or refuses. reason() folds each read into one string, so
 * a table of texts and expected strings covers both outcomes.
 */
#include "protocol/ai/chatgpt_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::ai {
namespace {

std::string reason(const std::string& text) {
  auto r = read_chatgpt_tokens_json(text);
  if (!r) return r.error().reason;
  // A success shows only last_refresh and dev_import, as in "ok 7 dev"; the four strings are
  // compared in the round trip instead.
  return "ok " + std::to_string(r->last_refresh) + (r->dev_import ? " dev" : "");
}

TEST(ChatGptTokens, StoredFormReadsBack) {
  const ChatGptTokens tokens{"eyJ.id", "eyJ.access", "rt_1", "acct-9", 1717171717, true};
  const std::string text = json::to_json(tokens);
  EXPECT_EQ(text, R"({"id_token":"eyJ.id","access_token":"eyJ.access","refresh_token":"rt_1",)"
                  R"("account_id":"acct-9","last_refresh":1717171717,"dev_import":true})");
  auto back = read_chatgpt_tokens_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tokens);
}

TEST(ChatGptTokens, ReadingRules) {
  const std::string head =
      R"("id_token":"i","access_token":"a","refresh_token":"r","account_id":"c")";
  // An object may leave out dev_import and carry unknown members, but not repeat last_refresh. An
  // array is read by position, with 5 or 6 values: four are too few, and a seventh counts as
  // trailing characters.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + head + R"(,"last_refresh":5})", "ok 5"},
      {"{" + head + R"(,"last_refresh":-5,"dev_import":true,"extra":[1]})", "ok -5 dev"},
      {"{" + head + "}", "missing field `last_refresh`"},
      {"{" + head + R"(,"last_refresh":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"{" + head + R"(,"last_refresh":1,"dev_import":null})",
       "invalid type: null, expected a boolean"},
      {"{" + head + R"(,"last_refresh":1,"last_refresh":2})", "duplicate field `last_refresh`"},
      {R"(["i","a","r","c",7])", "ok 7"},
      {R"(["i","a","r","c",7,true])", "ok 7 dev"},
      {R"(["i","a","r","c"])", "invalid length 4, expected struct ChatGptTokens with 6 elements"},
      {R"(["i","a","r","c",7,true,1])", "trailing characters"},
      {"{" + head + R"(,"last_refresh":1} x)", "trailing characters"},
      {"null", "invalid type: null, expected struct ChatGptTokens"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(reason(text), expected) << text;
}

}  // namespace
}  // namespace lumivane::ai
