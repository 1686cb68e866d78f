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

}  // namespace
}  // namespace lumivane::text
