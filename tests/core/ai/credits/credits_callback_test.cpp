/*
 * Runs the callback server of the credits sign-in on a real loopback port and plays the browser
 * against it, with a fake gateway behind it for the code exchange. The fixture starts the server
 * on its own thread. A test sends its requests first and then takes the single result from the
 * one-shot channel. The state value in the query ties a request to this sign-in, so most requests
 * carry good_state().
 */
#include "core/ai/credits/credits_callback.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/net/clients.h"
#include "tests/core/ai/credits/fake_gateway.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"

namespace lumivane::core::ai {
namespace {

using testing::Browser;

class CreditsCallback : public ::testing::Test {
 protected:
  // The order matters: the redirect address in the state contains the port, and the port is known
  // only after binding to 0, where the system picks a free one.
  void SetUp() override {
    // The default answer is a successful exchange; a test can replace it before its first
    // callback.
    gateway_.answer("POST /gw/connect/token", 200, R"({"accessKey":"hk-1"})");
    auto listener = CallbackListener::bind(0);
    ASSERT_TRUE(listener);
    port_ = (*listener)->port();
    state_ = std::make_shared<CreditsCallbackState>(
        gateway_.base(), "http://127.0.0.1:" + std::to_string(port_) + "/callback",
        make_pkce_values(), core::net::http_client_for(core::net::NetPurpose::CloudAi), stop_,
        std::make_shared<testing::ManualClock>());
    // The listener moves into the thread, so its port had to be read before this point.
    server_ = std::thread(serve_credits_callback, std::move(*listener), state_, stop_, outcome_);
  }
  // The flag has to be set before the join, because it is what tells the server loop to end. If
  // SetUp stopped early there is no thread, hence the joinable check.
  void TearDown() override {
    stop_->store(true);
    if (server_.joinable()) server_.join();
  }
  std::string good_state() const { return "state=" + state_->pkce.state; }
  // When nothing arrives, a placeholder failure is returned, so the caller's comparison fails
  // instead of reading an empty optional.
  CreditsOutcome outcome() {
    auto received = outcome_->receive();
    EXPECT_TRUE(received);
    return received ? std::move(*received) : CreditsOutcome{std::string("none")};
  }

  testing::FakeGateway gateway_;
  // Shared by the callback state, the server thread and TearDown.
  core::runtime::StopFlag stop_ = core::runtime::make_stop_flag();
  std::shared_ptr<OneShot<CreditsOutcome>> outcome_ = std::make_shared<OneShot<CreditsOutcome>>();
  std::shared_ptr<CreditsCallbackState> state_;
  int port_ = 0;
  std::thread server_;
};

TEST_F(CreditsCallback, TwoCallbacksWithACodeExchangeItOnce) {
  Browser browser(port_);
  auto first = browser.get("/callback?code=c1&" + good_state());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/done");
  // The repeated callback gets the same redirect, yet the gateway must see one exchange, since an
  // authorization code can be used only once.
  auto second = browser.get("/callback?code=c1&" + good_state());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 303);
  EXPECT_EQ(outcome(), (CreditsOutcome{CreditsKey{"hk-1", "", "", ""}}));
  const auto seen = gateway_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The exchange's redirect address is the one the sign-in address carried.
  EXPECT_NE(seen[0].body.find(R"("redirect_uri":")" + state_->redirect_uri + "\""),
            std::string::npos);
  // The page is still served after the outcome was delivered, because the browser follows the
  // redirect later.
  auto done = browser.get("/done");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, handle_credits_done().body);
  EXPECT_NE(done->body.find("<h1>Lumivane is connected</h1>"), std::string::npos);
}

TEST_F(CreditsCallback, AFailedExchangeShowsTheNotConnectedPage) {
  // Replaces the answer from SetUp. The refusal reaches the user twice, in the page and in the
  // outcome, with the same sentence.
  gateway_.answer("POST /gw/connect/token", 400, R"({"error":{"code":"invalid_grant"}})");
  Browser browser(port_);
  auto page = browser.get("/callback?code=c1&" + good_state());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<p>The connection expired or was already used. Try connecting "
                            "again.</p><p>Return to Lumivane to try again.</p>"),
            std::string::npos);
  EXPECT_EQ(outcome(), CreditsOutcome{std::string(
                           "The connection expired or was already used. Try connecting again.")});
}

TEST_F(CreditsCallback, AWrongStateLeavesTheConnectionWaiting) {
  Browser browser(port_);
  // A wrong state is answered but does not end the sign-in; the outcome below comes from the
  // second request, where access_denied counts as cancelling rather than failing.
  auto wrong = browser.get("/callback?code=c1&state=x");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(wrong->body, "State mismatch");
  auto error = browser.get("/callback?error=access_denied&" + good_state());
  ASSERT_TRUE(error);
  EXPECT_NE(error->body.find("You cancelled connecting this computer."), std::string::npos);
  EXPECT_EQ(outcome(), CreditsOutcome{SignInCancelled{}});
  EXPECT_TRUE(gateway_.seen().empty());
}

TEST_F(CreditsCallback, ACallbackWithoutCodeFails) {
  Browser browser(port_);
  // The state is right but neither a code nor an error is given, which ends the sign-in as a
  // failure.
  ASSERT_TRUE(browser.get("/callback?" + good_state()));
  EXPECT_EQ(outcome(), CreditsOutcome{std::string("api.halvorix.ai did not send a code.")});
}

TEST_F(CreditsCallback, CancelWithTheStateCancels) {
  Browser browser(port_);
  // Cancelling also needs the right state, so another page cannot end the sign-in; the refused
  // attempt leaves it open for the next one.
  auto refused = browser.get("/cancel?state=wrong");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto cancelled = browser.get("/cancel?" + good_state());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->body, "Cancelled");
  EXPECT_EQ(outcome(), CreditsOutcome{SignInCancelled{}});
}

}  // namespace
}  // namespace lumivane::core::ai
