#include "protocol/text/scheme_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::text {
namespace {

TEST(SchemeUri, TakesBothFormsOfAddress) {
  const std::pair<std::string_view, std::optional<std::pair<std::string, std::string>>> cases[] = {
      {"lumivane://localhost/thumb?series=1", {{"/thumb", "series=1"}}},
      {"http://lumivane.localhost/frame?uid=a&frame=1#x", {{"/frame", "uid=a&frame=1"}}},
      {"lumivane://localhost", {{"", ""}}},
      {"http://lumivane.localhost.example/thumb", std::nullopt},
      {"https://lumivane.localhost/thumb", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) {
    const auto target = split_scheme_uri(uri);
    ASSERT_EQ(target.has_value(), expected.has_value()) << uri;
    if (target) {
      EXPECT_EQ(std::make_pair(target->path, target->query), *expected) << uri;
    }
  }
}

}  // namespace
}  // namespace lumivane::text
