/*
 * Reads model-list replies through the cursor until it has no more to give, and checks which ids
 * come out.
 */
#include "core/ai/model_list.h"

#include <gtest/gtest.h>

#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

std::vector<std::string> ids_of(std::string_view reply_text) {
  const json::Value reply = testing::J(reply_text);
  ModelListCursor cursor = model_list_cursor(reply);
  std::vector<std::string> ids;
  while (auto id = next_model_list_id(cursor)) ids.push_back(*id);
  return ids;
}

TEST(ModelList, GivesTheTextIdsOfTheDataArray) {
  // Only "a" and "d" come back: an entry without an id, a numeric id and a bare string are skipped
  // without ending the walk.
  EXPECT_EQ(
      ids_of(R"({"data":[{"id":"a"},{"name":"b"},{"id":3},"c",{"id":"d","object":"model"}]})"),
      (std::vector<std::string>{"a", "d"}));
  EXPECT_TRUE(ids_of(R"({"models":[{"id":"a"}]})").empty());
  EXPECT_TRUE(ids_of(R"({"data":{"id":"a"}})").empty());
  EXPECT_TRUE(ids_of(R"([{"id":"a"}])").empty());
}

}  // namespace
}  // namespace lumivane::core::ai
