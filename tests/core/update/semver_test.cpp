/*
 * Checks how versions are parsed and ordered, and how an update channel and its feed address
 * follow from them. The ordering test compares neighbours in an ascending list both ways round,
 * and the channel test feeds pairs of user choice and program version through the resolver.
 */
#include "core/update/semver.h"

#include <gtest/gtest.h>

namespace lumivane::core::update {
namespace {

TEST(SemVer, OrdersVersionsByPrecedence) {
  // Each is lower than the next (the order of the semantic versioning rules' example,
  // and numbers past one digit).
  const std::vector<std::string> ascending = {"0.2.0",       "0.2.1",         "0.10.0",
                                              "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "2.0.0"};
  // Twelve versions give eleven pairs. Among them, 0.10.0 after 0.2.1 and beta.11 after beta.2
  // fail if numbers are compared as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less) << ascending[i];
    // The reverse comparison catches a function that answers "less" whatever the order of its
    // arguments.
    EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater) << ascending[i];
  }
  // Build metadata takes no part.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+20240101"), *parse_semver("1.0.0")),
            std::strong_ordering::equal);
}

TEST(SemVer, RefusesWhatIsNotExactlyAVersion) {
  for (const char* text : {"", "1", "1.0", "v1.0.0", "1.0.0 ", "01.0.0", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "1.0.0+", "1.0.0-a_b", "1.0.x"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(UpdateChannelChoice, FollowsTheChoiceElseTheProgramsVersion) {
  struct Case {
    const char* choice;
    const char* version;
    UpdateChannel channel;
  };
  // Case and surrounding blanks in the choice do not matter. An unknown choice such as "nightly"
  // falls back to the version: 0.2.0 gives stable, while 0.3.0-rc.2 gives beta because it is a
  // pre-release, whatever its label.
  for (const Case& c : {
           Case{"beta", "0.2.0", UpdateChannel::beta},
           Case{" Beta\t", "0.2.0", UpdateChannel::beta},
           Case{"STABLE", "0.3.0-rc.1", UpdateChannel::stable},
           Case{"", "0.2.0", UpdateChannel::stable},
           Case{"", "0.3.0-rc.1", UpdateChannel::beta},
           Case{"", " 0.3.0-beta.1 ", UpdateChannel::beta},
           Case{"nightly", "0.2.0", UpdateChannel::stable},
           Case{"nightly", "0.3.0-rc.2", UpdateChannel::beta},
       }) {
    EXPECT_EQ(resolve_channel(c.choice, c.version), c.channel) << c.choice << " " << c.version;
  }
  EXPECT_EQ(feed_address("https://files.example/lumivane", UpdateChannel::beta),
            "https://files.example/lumivane/beta/latest.json");
}

}  // namespace
}  // namespace lumivane::core::update
