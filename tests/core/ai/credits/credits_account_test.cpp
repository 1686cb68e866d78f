/*
 * Checks how account, plan and error answers become values and sentences, and how the gateway
 * address from the settings becomes the addresses that are called or opened. The functions get
 * literal text and no request is sent. Dates pass through the local time zone, so the tests that
 * show them run on the InUtc fixture. Most tests walk a table of inputs and print the row on a
 * mismatch.
 */
#include "core/ai/credits/credits_account.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "core/ai/credits/credits_gateway.h"
#include "core/ai/provider_error.h"
#include "protocol/json/json.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/support/json_text.h"

namespace lumivane::core::ai {
namespace {

using lumivane::testing::parsed;

// Fixture for tests whose expected text contains a date; without a fixed zone the day could differ
// from one computer to the next.
class InUtc : public ::testing::Test {
 protected:
  // tzset makes the C library read TZ again, which local time conversion need not do by itself.
  // The zone stays set for the rest of the process.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST(CreditsAccount, MembersOfTheWrongTypeTakeTheirDefaults) {
  EXPECT_EQ(parse_credits_account(parsed("{}")), CreditsAccount{});
  // A root that is not an object reads like an empty object, with no error reported.
  EXPECT_EQ(parse_credits_account(parsed("[1]")), CreditsAccount{});
  // One answer mixes good members with bad ones, to show that a bad member costs only itself:
  // endsAt is a number and is dropped, while renewsAt beside it is kept.
  const CreditsAccount account = parse_credits_account(parsed(
      R"({"kind":"credits","label":"Ada's key","account":{"email":"ada@x"},
          "plan":{"state":"active","renewsAt":"2026-03-05T10:00:00Z","endsAt":5},
          "credits":{"remaining":-5,"periodCredits":12.9,"periodEnd":"2026-04-01T00:00:00Z"},
          "low":true,"usedPercent":49.5})"));
  EXPECT_EQ(account.kind, "credits");
  EXPECT_EQ(account.label, "Ada's key");
  EXPECT_EQ(account.email, "ada@x");
  EXPECT_EQ(account.plan_state, "active");
  EXPECT_EQ(account.renews_at, "2026-03-05T10:00:00Z");
  EXPECT_EQ(account.ends_at, std::nullopt);
  // Counts are unsigned, so -5 is raised to 0 instead of wrapping to a huge number. The next count
  // drops its fraction: 12.9 becomes 12.
  EXPECT_EQ(account.remaining, 0u);
  EXPECT_EQ(account.period_credits, 12u);
  EXPECT_TRUE(account.low);
  // Percentages are rounded, unlike the counts, which are cut: 49.5 becomes 50.
  EXPECT_EQ(account.used_percent, 50u);
  // Values are held within 0 to 100 and rounded, so 150 gives 100 and 0.4 gives 0. The text goes
  // into the JSON as it stands, which makes the quoted row a string; that gives no percentage at
  // all rather than 0.
  const std::pair<std::string_view, std::optional<std::uint32_t>> percents[] = {
      {"150", 100}, {"-3", 0}, {"\"50\"", std::nullopt}, {"0.4", 0}, {"99.5", 100}};
  for (const auto& [text, expected] : percents) {
    EXPECT_EQ(
        parse_credits_account(parsed(std::string(R"({"usedPercent":)") + std::string(text) + "}"))
            .used_percent,
        expected)
        << text;
  }
  // 1e30 does not fit in 64 bits, and converting such a double directly is undefined in C++, so
  // the count has to stop at the largest value.
  EXPECT_EQ(parse_credits_account(parsed(R"({"credits":{"remaining":1e30}})")).remaining,
            UINT64_MAX);
}

// The plan is stricter than the account: 100.5 gives 0 here, where the account would have cut it
// to 100.
TEST(CreditsAccount, ThePlanTakesOnlyANonNegativeIntegerCount) {
  EXPECT_EQ(parse_credits_plan(parsed("[]")), CreditsPlan{});
  EXPECT_EQ(parse_credits_plan(parsed(R"({"creditsPerPeriod":100.5})")).credits_per_period, 0u);
  EXPECT_EQ(parse_credits_plan(parsed(R"({"creditsPerPeriod":-1})")).credits_per_period, 0u);
  EXPECT_EQ(parse_credits_plan(parsed(
                R"({"name":"Pro","priceLabel":"$9","creditsPerPeriod":5000,"available":true})")),
            (CreditsPlan{"Pro", "$9", 5000, true}));
}

TEST_F(InUtc, DatesAreShownAsLocalDates) {
  // The offset is applied before the day is taken: 23:30 at -02:00 is 01:30 UTC on the next day,
  // hence March 6. February 30 is refused rather than rolled over into March. A date without a
  // time, or a time without an offset, names no exact moment and gives nothing.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"2026-03-05T10:00:00Z", "March 5, 2026"},
      {"2026-03-05T23:30:00-02:00", "March 6, 2026"},
      {"2026-12-31T10:00:00.123+00:00", "December 31, 2026"},
      {"2026-02-30T10:00:00Z", std::nullopt},
      {"2026-03-05", std::nullopt},
      {"2026-03-05T10:00:00", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(format_credits_date(text), expected) << text;
}

TEST_F(InUtc, TheStatusLineSaysWhatTheAccountHas) {
  CreditsAccount credits;
  credits.kind = "credits";
  credits.remaining = 1234567;
  EXPECT_EQ(credits_status_line(credits),
            "Connected to Lumivane Credits \u00b7 1,234,567 credits left.");
  credits.email = "ada@x";
  // The email and the renewal date are optional parts; each adds its own piece, and the line still
  // ends in one full stop.
  credits.renews_at = "2026-03-05T10:00:00Z";
  EXPECT_EQ(credits_status_line(credits),
            "Connected to Lumivane Credits as ada@x \u00b7 1,234,567 credits left \u00b7 renews "
            "March 5, 2026.");
  // Without a subscription, the credit count and the renewal date are both left out although they
  // are still set.
  credits.plan_state = "none";
  EXPECT_EQ(credits_status_line(credits),
            "Connected to Lumivane Credits as ada@x \u00b7 no subscription yet.");
  // The kind stays at its default here, so the line shows the label in place of a credit count.
  CreditsAccount key;
  key.label = "Office";
  EXPECT_EQ(credits_status_line(key), "Connected to Lumivane Credits \u00b7 Office.");
  // The share used is shown only once it is known; the line above had no such part.
  key.used_percent = 40;
  EXPECT_EQ(
      credits_status_line(key),
      "Connected to Lumivane Credits \u00b7 Office \u00b7 40% of this month's allowance used.");
}

TEST_F(InUtc, RefusedModelRequestsHaveTheGatewaysSentences) {
  const std::string settings = " in Settings \u203a AI.";
  using Kind = core::FailureKind;
  // For status 402 the code in the body picks the sentence. The renewal date is named only when it
  // can be read, so "later" drops that sentence and keeps the rest. A 402 whose body is not JSON
  // falls to the monthly limit of an access key.
  const std::tuple<int, std::string_view, Kind, std::string> cases[] = {
      {401, "", Kind::unauthorised,
       "This computer is no longer connected to Lumivane Credits. Connect it again" + settings},
      {403, R"({"error":{"code":"invalid_api_key"}})", Kind::unauthorised,
       "This computer is no longer connected to Lumivane Credits. Connect it again" + settings},
      {402, R"({"error":{"code":"out_of_credits","renews_at":"2026-03-05T10:00:00Z"}})",
       Kind::refused,
       "You have used this month's Lumivane Credits. They renew on March 5, 2026. To keep going "
       "now, connect your own API key" +
           settings},
      {402, R"({"error":{"code":"out_of_credits","renews_at":"later"}})", Kind::refused,
       "You have used this month's Lumivane Credits. To keep going now, connect your own API key" +
           settings},
      {402, R"({"error":{"code":"no_subscription"}})", Kind::refused,
       "Subscribe to Lumivane Credits to use the assistant, or connect your own API key" +
           settings},
      {402, "not json", Kind::refused,
       "This access key has reached its monthly limit. Ask Halvorix to raise it, or connect your "
       "own API key" +
           settings},
      {429, R"({"error":{"code":"credits_reserved"}})", Kind::rate_limited,
       "Your remaining credits are held by requests still running. Try again in a few seconds."},
  };
  for (const auto& [status, body, kind, text] : cases) {
    EXPECT_EQ(map_credits_error(status, body), (ModelCallError{kind, text})) << status << body;
  }
  // A code that has no sentence of its own goes to the general provider mapping, so both functions
  // must agree.
  EXPECT_EQ(map_credits_error(429, R"({"error":{"code":"slow"}})"),
            map_provider_error(429, R"({"error":{"code":"slow"}})"));
  // A 403 counts as a lost connection only with invalid_api_key; a bare one is handled like that
  // of another provider.
  EXPECT_EQ(map_credits_error(403, "{}"), map_provider_error(403, "{}"));
}

TEST(CreditsGateway, TheSiteRootFollowsTheGatewayAddress) {
  // A base ending in /api/ai/v1 loses just that ending, so a prefix such as /x stays; any other
  // path is dropped down to the origin. The default port disappears, while 8443 stays. In 0x7f.1
  // the first part is hexadecimal 127 and the last fills the other three bytes, giving 127.0.0.1.
  // Text that is no valid URL falls back to the built-in site.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://gw.example/api/ai/v1/", "https://gw.example"},
      {" https://gw.example/x/api/ai/v1 ", "https://gw.example/x"},
      {"http://127.0.0.1:8123/gw", "http://127.0.0.1:8123"},
      {"https://gw.example:443/gw", "https://gw.example"},
      {"file:///tmp/gw", "null"},
      // The origin as a browser writes it.
      {"HTTPS://H.Example/API", "https://h.example"},
      {"https://B\u00fccher.Example/gw", "https://xn--bcher-kva.example"},
      {"https://\uff27\uff37.example/gw", "https://gw.example"},
      {"https://xn--bcher-kva.example:8443/gw", "https://xn--bcher-kva.example:8443"},
      {"http://0x7f.1:8123/gw", "http://127.0.0.1:8123"},
      {"https://[0:0:0:0:0:FFFF:7F00:1]/gw", "https://[::ffff:7f00:1]"},
      {"https://a\u200db.example/gw", "https://api.halvorix.ai"},  // a joiner out of place
      {"no url", "https://api.halvorix.ai"},
      {"", "https://api.halvorix.ai"},
  };
  for (const auto& [base, root] : cases) EXPECT_EQ(credits_site_root(base), root) << base;
  // A blank setting means the built-in gateway; other text loses its outer spaces and trailing
  // slashes.
  EXPECT_EQ(credits_gateway_url("  "), "https://api.halvorix.ai/api/ai/v1");
  EXPECT_EQ(credits_gateway_url(" http://127.0.0.1:9/gw// "), "http://127.0.0.1:9/gw");
}

TEST(CreditsGateway, TheSignInAddressEndsWithTheIntentOnlyWhenSubscribing) {
  // The connect page hangs off the site root, so /api/ai/v1 must not appear in the result.
  const std::string plain =
      credits_sign_in_url("https://gw.example/api/ai/v1", "http://127.0.0.1:5000/callback", "CH",
                          "ST", "box (Linux)", false);
  EXPECT_EQ(plain,
            "https://gw.example/connect?client_id=wbnwlrzg-ghaeglr&redirect_uri=http%3A%2F%2F"
            "127.0.0.1%3A5000%2Fcallback&state=ST&code_challenge=CH&code_challenge_method=S256&"
            "device_name=box+%28Linux%29");
  // Reusing the first address as a prefix shows that the flag adds one pair at the end and changes
  // nothing else.
  EXPECT_EQ(credits_sign_in_url("https://gw.example/api/ai/v1", "http://127.0.0.1:5000/callback",
                                "CH", "ST", "box (Linux)", true),
            plain + "&intent=subscribe");
}

TEST(CreditsGateway, TheDeviceNameIsTheHostNameCutTo80Characters) {
  EXPECT_EQ(credits_device_name_from(" box "), "box (Linux)");
  // "localhost" tells the user nothing about which computer it is, so it gets the same general
  // name as an empty host name.
  EXPECT_EQ(credits_device_name_from("localhost"), "Lumivane on Linux");
  EXPECT_EQ(credits_device_name_from(""), "Lumivane on Linux");
  // Control characters are removed. The literal is split because "\x01b" would be read as one
  // longer hex escape.
  EXPECT_EQ(credits_device_name_from("a\x01"
                                     "b\x7f"),
            "ab (Linux)");
  // The limit applies after the suffix is added: 100 letters plus " (Linux)" are cut to 80
  // letters, and the suffix is lost.
  EXPECT_EQ(credits_device_name_from(std::string(100, 'h')), std::string(80, 'h'));
  // The real host name differs between computers, so only its presence can be checked.
  EXPECT_FALSE(credits_device_name().empty());
}

// Plain http is accepted for the loopback hosts alone, since elsewhere the key would cross the
// network unencrypted.
TEST(CreditsGateway, KeysTravelOnlyOverHttpsOrOnThisComputer) {
  EXPECT_TRUE(gateway_request_url("https://gw.example/api/ai/v1/", "/key"));
  EXPECT_TRUE(gateway_request_url("http://127.0.0.1:9", "/key"));
  EXPECT_TRUE(gateway_request_url("http://localhost:9", "/key"));
  EXPECT_FALSE(gateway_request_url("http://gw.example", "/key"));
  EXPECT_FALSE(gateway_request_url("ftp://gw.example", "/key"));
  EXPECT_EQ(gateway_request_url("not a url", "/key"),
            std::unexpected(std::string("Refused: not a valid URL.")));
}

}  // namespace
}  // namespace lumivane::core::ai
