#include "protocol/events/table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace lumivane::events {
namespace {

// The page listens by these names and its contract is generated from these rows, so each
// row must carry a name in the page's form and the name of a type the contract defines.
TEST(EventTable, EveryRowHasAPageNameAndAPayloadTypeName) {
  for (const EventRow& row : kEvents) {
    ASSERT_FALSE(row.name.empty());
    EXPECT_NE(row.name.front(), '-') << row.name;
    EXPECT_NE(row.name.back(), '-') << row.name;
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << row.name;
    ASSERT_FALSE(row.payload.empty()) << row.name;
    EXPECT_TRUE(row.payload == "null" || row.payload == "string[]" ||
                (row.payload.front() >= 'A' && row.payload.front() <= 'Z'))
        << row.name << ": " << row.payload;
  }
}

TEST(EventTable, PayloadNamesFollowTheirTypes) {
  EXPECT_EQ(row(kWorkspaceChanged).payload, "null");
  EXPECT_EQ(row(kFilesDropped).payload, "string[]");
  EXPECT_EQ(row(kChatEvent).payload, "ChatEvent");  // a tagged union
  EXPECT_EQ(row(kReviewFollow).payload, "ImageReference");
  EXPECT_EQ(row(kCreditsConnect).payload, row(kChatgptSignIn).payload);
}

TEST(EventTable, TwoRowsOfOneNameAreRefused) {
  constexpr std::array unique{EventRow{"a-b", "null"}, EventRow{"a", "null"}};
  constexpr std::array twice{EventRow{"a", "null"}, EventRow{"b", "X"}, EventRow{"a", "Y"}};
  static_assert(names_are_unique(unique));
  static_assert(!names_are_unique(twice));
}

TEST(EventTable, AnEventWithoutPayloadCarriesNull) {
  const Event changed = make_event(kAiSetupChanged);
  EXPECT_EQ(changed.name, "ai-setup-changed");
  EXPECT_EQ(changed.payload, "null");
  const Event dropped = make_event(kFilesDropped, {"/a b", "/c"});
  EXPECT_EQ(dropped.name, "files-dropped");
  EXPECT_EQ(dropped.payload, R"(["/a b","/c"])");
}

}  // namespace
}  // namespace lumivane::events
