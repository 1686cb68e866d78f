/*
 * Runs the Lumivane Credits commands (connect, refresh, disconnect) against a gateway that gives
 * prepared answers and records each request. A connection opens a page address; the test browser
 * sends the code and state back to the local port, the code is exchanged for a key, and the
 * account and plan are read before the credits-connect event reports the outcome. Tests check the
 * recorded requests, the stored key and the setup status. The connection finishes in the
 * background, so they wait for its event, or for idle tasks when no further event may come.
 */
#include <gtest/gtest.h>

#include "app/ai/accounts_slot.h"
#include "app/ai/credits_commands.h"
#include "app/secrets/secret_store.h"
#include "core/net/policy.h"
#include "tests/app/ai/account_fixture.h"

namespace lumivane::app::testing {
namespace {

class CreditsConnect : public AccountApp {
 protected:
  // Prepares a connection that succeeds from end to end. The base set-up runs first, and a test
  // that needs another outcome answers the same route again, which replaces the answer given here.
  void SetUp() override {
    AccountApp::SetUp();
    gateway_.answer("POST /gw/connect/token", 200, R"({"accessKey":"hk-new"})");
    gateway_.answer("GET /gw/key", 200, R"({"kind":"credits","credits":{"remaining":1234567}})");
    gateway_.answer("GET /gw/plan", 200, R"({"name":"Pro","available":true})");
  }
  // Starts a connection and answers its page address.
  std::string connect(bool subscribe = false) {
    return address_of(
        call("credits_connect", subscribe ? R"({"subscribe":true})" : R"({"subscribe":false})"));
  }
  // Joins method, path and authorization with single spaces. A request without authorization keeps
  // the last space, so the plan request reads "GET /gw/plan " and the expected lists have to
  // include it.
  std::vector<std::string> seen_requests() {
    std::vector<std::string> seen;
    for (const auto& request : gateway_.seen()) {
      seen.push_back(request.method + " " + request.path + " " + request.authorization);
    }
    return seen;
  }
};

TEST_F(CreditsConnect, AWholeConnectionStoresTheKeyAndReadsTheAccount) {
  const std::string page = connect();
  EXPECT_EQ(app_.app().opened_urls(), std::vector<std::string>{page});
  // Cuts the last three characters, the length of "/gw", off the gateway's base: the page for the
  // user lies at the site's root, while the API requests stay under /gw.
  EXPECT_TRUE(page.starts_with(gateway_.base().substr(0, gateway_.base().size() - 3) +
                               "/connect?client_id=wbnwlrzg-ghaeglr&"));
  EXPECT_EQ(page.find("intent="), std::string::npos);
  const std::string redirect = query_value(page, "redirect_uri");
  Browser browser(port_of(redirect));
  auto answer = browser.get("/callback?code=c1&state=" + query_value(page, "state"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  const auto results = wait_for("credits-connect");
  ASSERT_EQ(results.size(), 1u);
  // The two escaped bytes are the UTF-8 form of the middle dot. The 1234567 from the key answer is
  // shown with thousands separators.
  EXPECT_EQ(results[0].payload,
            "{\"ok\":true,\"message\":\"Connected to Lumivane Credits \xC2\xB7 1,234,567 credits "
            "left.\"}");
  EXPECT_EQ(secret("HALVORIX_API_KEY"), "hk-new");
  EXPECT_EQ(stored("VELTRA_PROVIDER"), "halvorix");
  // The order matters: the code is exchanged first, without authorization, because only its answer
  // brings "hk-new"; that key then authorizes the account read. The plan is asked for without a
  // key.
  EXPECT_EQ(seen_requests(),
            (std::vector<std::string>{"POST /gw/connect/token ", "GET /gw/key Bearer hk-new",
                                      "GET /gw/plan "}));
  // The exchange is the first request seen. It has to repeat the same redirect address the page
  // was given, port included.
  EXPECT_NE(gateway_.seen()[0].body.find("\"redirect_uri\":\"" + redirect + "\""),
            std::string::npos);
  const auto status = account_setup_status(app_.state());
  ASSERT_TRUE(status.credits.status);
  EXPECT_EQ(status.credits.status->remaining, 1234567u);
  EXPECT_FALSE(status.credits.connecting);
}

TEST_F(CreditsConnect, SubscribingAddsTheIntent) {
  EXPECT_TRUE(connect(true).ends_with("&intent=subscribe"));
  // No callback will come in this test, so the open connection is ended here.
  EXPECT_TRUE(call("credits_connect_cancel").ok);
}

TEST_F(CreditsConnect, AnAccountReadThatFailsStillConnects) {
  // Only the account read fails. The key has already been received by then, so the outcome is
  // still a success, and the message merely leaves out the number of credits.
  gateway_.answer("GET /gw/key", 500, "");
  const std::string page = connect();
  Browser browser(port_of(query_value(page, "redirect_uri")));
  ASSERT_TRUE(browser.get("/callback?code=c1&state=" + query_value(page, "state")));
  const auto results = wait_for("credits-connect");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload, R"({"ok":true,"message":"Connected to Lumivane Credits."})");
}

TEST_F(CreditsConnect, AKeyReplacedOnReconnectIsRevoked) {
  ASSERT_TRUE(app_.state().secrets->write_secret("HALVORIX_API_KEY", "hk-old"));
  // The fixture's set-up has no answer for this route, so the revocation of the old key gets one
  // here.
  gateway_.answer("DELETE /gw/key", 204, "");
  const std::string page = connect();
  Browser browser(port_of(query_value(page, "redirect_uri")));
  ASSERT_TRUE(browser.get("/callback?code=c1&state=" + query_value(page, "state")));
  ASSERT_EQ(wait_for("credits-connect").size(), 1u);
  const auto seen = seen_requests();
  // Looks for the request anywhere in the list, so the test does not fix its place among the
  // others. It is authorized with "hk-old", the key being given up, and it has to have been sent
  // by the time the outcome is announced.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DELETE /gw/key Bearer hk-old"), seen.end());
  EXPECT_EQ(secret("HALVORIX_API_KEY"), "hk-new");
}

TEST_F(CreditsConnect, CancelFromThePageReportsItAndFromTheCommandDoesNot) {
  const std::string page = connect();
  Browser browser(port_of(query_value(page, "redirect_uri")));
  ASSERT_TRUE(browser.get("/cancel?state=" + query_value(page, "state")));
  const auto results = wait_for("credits-connect");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload,
            R"({"ok":false,"message":"Connecting to Lumivane Credits was cancelled."})");

  connect();
  EXPECT_TRUE(call("credits_connect_cancel").ok);
  EXPECT_TRUE(app_.state().accounts->tasks.wait_idle(std::chrono::seconds(10)));
  // Still one event after the second connection: the one from the page's cancel. Idle tasks are
  // awaited first, so a late outcome of the cancelled connection would be counted.
  EXPECT_EQ(wait_for("credits-connect").size(), 1u);
}

TEST_F(CreditsConnect, TheConnectionTimesOut) {
  const std::string page = connect();
  Browser browser(port_of(query_value(page, "redirect_uri")));
  // An answer shows that the server is up before the clock is moved. The path is neither the
  // callback nor the cancel, so the connection goes on waiting.
  ASSERT_TRUE(browser.get("/done"));
  clock_->advance(std::chrono::seconds(900));
  const auto results = wait_for("credits-connect");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload, R"({"ok":false,"message":"Connecting timed out. Try again."})");
}

TEST_F(CreditsConnect, ASecondConnectionCancelsTheFirstSilently) {
  const std::string first = connect();
  const std::string second = connect();
  Browser browser(port_of(query_value(second, "redirect_uri")));
  ASSERT_TRUE(browser.get("/callback?code=c1&state=" + query_value(second, "state")));
  EXPECT_EQ(wait_for("credits-connect").size(), 1u);
  EXPECT_TRUE(app_.state().accounts->tasks.wait_idle(std::chrono::seconds(10)));
  // Counted once more after the tasks are idle, since the replaced connection could otherwise
  // report its end after the first count.
  EXPECT_EQ(wait_for("credits-connect").size(), 1u);
}

TEST_F(CreditsConnect, LocalModeAndAPlainHttpGatewayAreRefusedBeforeBinding) {
  core::net::set_local_mode(true);
  EXPECT_EQ(rejection(call("credits_connect", R"({"subscribe":false})")),
            "Local mode is on, so cloud AI is off: nothing leaves this computer.");
  // Switched off again, because local mode would otherwise refuse the command as before and the
  // check of the address would not be seen.
  core::net::set_local_mode(false);
  ASSERT_TRUE(store_setting(app_.state(), "HALVORIX_AI_URL", "http://gw.example/api/ai/v1"));
  EXPECT_EQ(rejection(call("credits_connect", R"({"subscribe":false})")),
            "The Lumivane Credits address must start with https:// unless it is on this computer. "
            "Check HALVORIX_AI_URL in Settings \u203a AI.");
  // Covers both refusals at once: neither opened a page, and no request reached the gateway.
  EXPECT_TRUE(app_.app().opened_urls().empty());
  EXPECT_TRUE(gateway_.seen().empty());
}

using CreditsAccountCommands = CreditsConnect;

// Goes through three states in turn. Without a key only the plan is read; with a key the gateway
// rejects, the command still succeeds and its reply says the computer is no longer connected; in
// local mode nothing is sent.
TEST_F(CreditsAccountCommands, RefreshReadsTheAccountWithAKeyAndThePlanWithout) {
  EXPECT_TRUE(call("credits_refresh").ok);
  EXPECT_EQ(seen_requests(), std::vector<std::string>{"GET /gw/plan "});
  ASSERT_TRUE(app_.state().secrets->write_secret("HALVORIX_API_KEY", "hk-1"));
  gateway_.answer("GET /gw/key", 401, "");
  const CommandReply reply = call("credits_refresh");
  ASSERT_TRUE(reply.ok);
  EXPECT_NE(reply.json.find("This computer is no longer connected to Lumivane Credits."),
            std::string::npos);
  // The gateway's record keeps growing through the test: index 0 is the plan request of the first
  // refresh, so index 1 is the first request of the second.
  EXPECT_EQ(seen_requests().at(1), "GET /gw/key Bearer hk-1");
  core::net::set_local_mode(true);
  const std::size_t before = gateway_.seen().size();
  EXPECT_TRUE(call("credits_refresh").ok);
  EXPECT_EQ(gateway_.seen().size(), before);
  // One change event for each of the three refreshes, including the one in local mode that sent
  // nothing.
  EXPECT_EQ(wait_for("ai-setup-changed", 3).size(), 3u);
}

TEST_F(CreditsAccountCommands, AnAnswerForAKeyReplacedMeanwhileIsNotKept) {
  ASSERT_TRUE(app_.state().secrets->write_secret("HALVORIX_API_KEY", "hk-1"));
  // Swaps the stored key while the request made with "hk-1" is under way, as a reconnect at that
  // moment would.
  gateway_.during_request = [this] {
    (void)app_.state().secrets->write_secret("HALVORIX_API_KEY", "hk-2");
  };
  const auto account = read_credits_account(app_.state(), collect_effective_settings(app_.state()),
                                            "hk-1", std::stop_token());
  EXPECT_TRUE(account);
  // The caller gets the account it asked for, but the status stays empty: figures read with "hk-1"
  // must not be shown as those of "hk-2".
  EXPECT_FALSE(account_setup_status(app_.state()).credits.status);
  EXPECT_EQ(seen_requests(), std::vector<std::string>{"GET /gw/key Bearer hk-1"});
}

TEST_F(CreditsAccountCommands, DisconnectForgetsTheKeyWhateverTheGatewaySays) {
  // A 404 counts as done just like a 200, since the gateway has no such key left to revoke. A 500
  // leaves that open, so the user is told to revoke the computer on the account page.
  const std::pair<int, std::optional<std::string>> cases[] = {
      {404, std::nullopt},
      {200, std::nullopt},
      {500,
       "Disconnected here, but the site did not confirm (api.halvorix.ai answered HTTP 500 "
       "while disconnecting.). Revoke this computer on your account page."},
  };
  for (const auto& [status, expected] : cases) {
    // Each round needs the key written again, because the round before removed it.
    ASSERT_TRUE(app_.state().secrets->write_secret("HALVORIX_API_KEY", "hk-1"));
    gateway_.answer("DELETE /gw/key", status, "");
    const CommandReply reply = call("credits_disconnect");
    if (expected) {
      EXPECT_EQ(rejection(reply), *expected);
    } else {
      EXPECT_TRUE(reply.ok) << rejection(reply);
    }
    EXPECT_FALSE(secret("HALVORIX_API_KEY")) << status;
  }
  EXPECT_EQ(seen_requests().back(), "DELETE /gw/key Bearer hk-1");
}

// Without a key there is nothing to tell the gateway, so the command succeeds. With one, local
// mode prevents the request: the key is removed here all the same, and the reply gives the reason.
TEST_F(CreditsAccountCommands, DisconnectInLocalModeSaysTheGatewayWasNotTold) {
  EXPECT_TRUE(call("credits_disconnect").ok);  // nothing to revoke
  ASSERT_TRUE(app_.state().secrets->write_secret("HALVORIX_API_KEY", "hk-1"));
  core::net::set_local_mode(true);
  EXPECT_EQ(rejection(call("credits_disconnect")),
            "Disconnected here, but the site did not confirm (Local mode is on, so cloud AI is "
            "off: nothing leaves this computer.). Revoke this computer on your account page.");
  EXPECT_FALSE(secret("HALVORIX_API_KEY"));
  EXPECT_TRUE(gateway_.seen().empty());
}

}  // namespace
}  // namespace lumivane::app::testing
