#include "protocol/text/form_query.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace lumivane::text {
namespace {

TEST(FormQuery, SplitsFormEncodedQueries) {
  const std::pair<std::string_view, QueryPairs> cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}}, {"a=1&&a=2&", {{"a", "1"}, {"a", "2"}}},
      {"a&=b", {{"a", ""}, {"", "b"}}},      {"a=b=c", {{"a", "b=c"}}},
      {"x=%2B3+4", {{"x", "+3 4"}}},         {"%61=%zz%4", {{"a", "%zz%4"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},     {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [query, pairs] : cases) EXPECT_EQ(parse_query_pairs(query), pairs) << query;
}

TEST(FormQuery, EncodesPairsInOrder) {
  EXPECT_EQ(form_encode({{"redirect_uri", "http://127.0.0.1:1455/auth/callback"},
                         {"scope", "openid profile"},
                         {"n", "a*-._~+\xC3\xA9"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback&scope=openid+profile&"
            "n=a*-._%7E%2B%C3%A9");
  EXPECT_EQ(form_encode({}), "");
  const QueryPairs round{{"a b", "c&d=e"}, {"", ""}};
  EXPECT_EQ(parse_query_pairs(form_encode(round)), round);
}

}  // namespace
}  // namespace lumivane::text
