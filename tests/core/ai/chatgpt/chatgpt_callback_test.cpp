/*
 * Runs the sign-in callback server on its own thread, plays the browser against it over loopback,
 * and reads the single outcome it reports. A callback with the right state leads to a code
 * exchange at a fake token endpoint, and from there to tokens or to a sentence for the user.
 * Cancelling, the deadline and the stop flag end the wait without an exchange. The test and the
 * server thread share the stop flag, the clock, the callback state and the one-shot outcome.
 */
#include "core/ai/chatgpt/chatgpt_callback.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/net/clients.h"
#include "protocol/text/form_query.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::ai {
namespace {

using ::lumivane::ai::ChatGptTokens;
using testing::Browser;
using testing::make_jwt;
using testing::ManualClock;

// The account id is found in this nested claim, as the token answer has no field of its own for
// it.
const std::string kIdToken = make_jwt(
    R"({"email":"ada@example.com","https://api.openai.com/auth":{"chatgpt_account_id":"acct-1"}})");

// OpenAI's token endpoint as the code exchange sees it.
class FakeIssuer {
 public:
  FakeIssuer() {
    server_.routes().Post("/oauth/token",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            // Guards the answer as well as the bodies, since a test may change it
                            // between two requests.
                            std::lock_guard lock(mutex_);
                            bodies_.push_back(req.body);
                            res.status = status_;
                            res.set_content(answer_, "application/json");
                          });
    server_.start();
  }
  std::string issuer() const { return server_.url(""); }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  // Returns a copy, so the caller can look at it unlocked while the server thread may still
  // append.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  lumivane::testing::LoopbackServer server_;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string answer_ = R"({"id_token":")" + kIdToken +
                        R"(","access_token":"at-1","refresh_token":"rt-1","token_type":"Bearer"})";
  std::vector<std::string> bodies_;
};

class ChatGptCallback : public ::testing::Test {
 protected:
  // The order matters: port 0 lets the system pick a free port, the redirect address needs that
  // port, and the thread needs the finished state. If an assertion fails here, TearDown still runs
  // with no thread started.
  void SetUp() override {
    auto listener = CallbackListener::bind(0);
    ASSERT_TRUE(listener);
    port_ = (*listener)->port();
    state_ = std::make_shared<ChatGptCallbackState>(
        ChatGptCallbackState{{issuer_.issuer(), "app_TESTCLIENT000000000000000"},
                             "http://127.0.0.1:" + std::to_string(port_) + "/auth/callback",
                             make_pkce_values(),
                             core::net::http_client_for(core::net::NetPurpose::OpenAiSignIn),
                             stop_,
                             clock_});
    server_ = std::thread(serve_chatgpt_callback, std::move(*listener), state_, stop_, outcome_);
  }
  void TearDown() override {
    // Set before the join, since the server may still be waiting or serving the success page, and
    // the join would then never return.
    stop_->store(true);
    if (server_.joinable()) server_.join();
  }

  std::string callback(const std::string& query) { return "/auth/callback?" + query; }
  std::string good_state() const { return "state=" + state_->pkce.state; }
  // Moves the outcome out, so call it once per test. If nothing was received it records a failure
  // and returns a text that matches no expected outcome, rather than reading an empty value.
  ChatGptSignInOutcome outcome() {
    auto received = outcome_->receive();
    EXPECT_TRUE(received);
    return received ? std::move(*received) : ChatGptSignInOutcome{std::string("none")};
  }

  FakeIssuer issuer_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  core::runtime::StopFlag stop_ = core::runtime::make_stop_flag();
  std::shared_ptr<OneShot<ChatGptSignInOutcome>> outcome_ =
      std::make_shared<OneShot<ChatGptSignInOutcome>>();
  std::shared_ptr<ChatGptCallbackState> state_;
  int port_ = 0;
  std::thread server_;
};

TEST_F(ChatGptCallback, ACodeIsExchangedAndTheSuccessPageStaysReachable) {
  Browser browser(port_);
  auto answer = browser.get(callback("code=the-code&" + good_state()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  // The redirect takes the browser off the address holding the code; no-store and no-referrer keep
  // that address out of caches and Referer headers.
  EXPECT_EQ(answer->get_header_value("Location"), "/success");
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(answer->get_header_value("Connection"), "close");

  const ChatGptSignInOutcome result = outcome();
  // Index 0 is the tokens. Asserted first, because std::get throws when another alternative is
  // held.
  ASSERT_EQ(result.index(), 0u);
  EXPECT_EQ(std::get<0>(result),
            (ChatGptTokens{kIdToken, "at-1", "rt-1", "acct-1", clock_->unix_seconds(), false}));
  ASSERT_EQ(issuer_.bodies().size(), 1u);
  // Compared as ordered pairs. The redirect address and the verifier have to be those of this
  // sign-in, or a real token endpoint would reject the code.
  EXPECT_EQ(text::parse_query_pairs(issuer_.bodies()[0]),
            (text::QueryPairs{{"grant_type", "authorization_code"},
                              {"client_id", "app_TESTCLIENT000000000000000"},
                              {"code", "the-code"},
                              {"redirect_uri", state_->redirect_uri},
                              {"code_verifier", state_->pkce.code_verifier}}));

  // The outcome is already delivered here, yet the server must go on answering, because the
  // browser follows the redirect after the exchange.
  auto page = browser.get("/success");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, chatgpt_success_page().body);
}

TEST_F(ChatGptCallback, AWrongStateIsRefusedAndTheSignInKeepsWaiting) {
  Browser browser(port_);
  auto wrong = browser.get(callback("code=c&state=not-it"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(wrong->body, "State mismatch");
  // The state is checked before the code is used, so a wrong one costs no exchange and does not
  // end the sign-in.
  EXPECT_TRUE(issuer_.bodies().empty());
  auto right = browser.get(callback("code=c&" + good_state()));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  EXPECT_EQ(outcome().index(), 0u);
}

TEST_F(ChatGptCallback, ASecondCallbackGetsItsPageButTheFirstOutcomeStands) {
  Browser browser(port_);
  ASSERT_TRUE(browser.get(callback("code=c&" + good_state())));
  // The first page has arrived, so the first exchange is over and this answer applies to the
  // second alone. Its failure shows on the page, but the outcome keeps the tokens.
  issuer_.answer(400, R"({"error":"invalid_grant"})");
  auto again = browser.get(callback("code=c&" + good_state()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_NE(again->body.find("Your OpenAI sign-in has expired or was revoked."), std::string::npos);
  EXPECT_EQ(outcome().index(), 0u);
}

TEST_F(ChatGptCallback, AServiceErrorIsShownEscapedAndReported) {
  Browser browser(port_);
  // Decodes to "<script>" and "x & y", joined by a space. The page needs the text escaped, while
  // the outcome carries it raw.
  auto page = browser.get(callback("error=%3Cscript%3E&error_description=x+%26+y&" + good_state()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<p>OpenAI answered: &lt;script&gt; x &amp; y</p>"), std::string::npos);
  EXPECT_EQ(outcome(), ChatGptSignInOutcome{std::string("OpenAI answered: <script> x & y")});
}

TEST_F(ChatGptCallback, AFailedExchangeIsReportedWithItsSentence) {
  issuer_.answer(500, "<html>down</html>");
  Browser browser(port_);
  ASSERT_TRUE(browser.get(callback("code=c&" + good_state())));
  // The HTML body of the answer is left out; the status alone makes the sentence.
  EXPECT_EQ(outcome(), ChatGptSignInOutcome{
                           std::string("OpenAI's sign-in service answered HTTP 500. Try again.")});
}

TEST_F(ChatGptCallback, CancelNeedsTheStateAndASameOriginRequest) {
  Browser browser(port_);
  // No state at all here, then the right state from a cross-site page: either fault is enough for
  // a 403. The last request passes both checks.
  auto bare = browser.get("/cancel");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  auto cross = browser.get("/cancel?" + good_state(), {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  auto cancelled = browser.get("/cancel?" + good_state(), {{"Sec-Fetch-Site", "same-origin"}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 200);
  EXPECT_EQ(cancelled->body, "Login cancelled");
  // Also shows that the two refused requests reported nothing, since the first outcome stands.
  EXPECT_EQ(outcome(), ChatGptSignInOutcome{SignInCancelled{}});
}

TEST_F(ChatGptCallback, ARequestForAnotherHostIsRefused) {
  Browser browser(port_);
  // Code, state and port are right, so the host name alone causes the refusal, before an exchange.
  auto answer = browser.get(callback("code=c&" + good_state()),
                            {{"Host", "attacker.example:" + std::to_string(port_)}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_TRUE(issuer_.bodies().empty());
}

TEST_F(ChatGptCallback, TheDeadlineEndsTheSignIn) {
  Browser browser(port_);
  ASSERT_TRUE(browser.get("/success"));  // the deadline is set before the server answers
  clock_->advance(std::chrono::seconds(599));
  ASSERT_TRUE(browser.get("/success"));
  // 599 seconds left the sign-in running; this makes 1,199 in all. No request follows, so the
  // server has to look at the clock by itself.
  clock_->advance(std::chrono::seconds(600));
  EXPECT_EQ(outcome(), ChatGptSignInOutcome{std::string("The sign-in timed out. Try again.")});
}

TEST_F(ChatGptCallback, TheStopFlagEndsTheSignInAsCancelled) {
  // Gives the same outcome as the cancel page, without a browser request.
  stop_->store(true);
  EXPECT_EQ(outcome(), ChatGptSignInOutcome{SignInCancelled{}});
}

}  // namespace
}  // namespace lumivane::core::ai
