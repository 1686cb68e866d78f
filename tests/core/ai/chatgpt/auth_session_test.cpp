/*
 * Drives an auth session against a loopback token endpoint and a clock set by hand, to fix when
 * tokens are refreshed, what is sent and saved, and what a failure leaves behind. The endpoint
 * records request bodies and the save callback records saved tokens, so counting bodies counts
 * refreshes. Both records share one mutex, because requests are handled on server threads while
 * the test thread reads the count.
 */
#include "core/ai/chatgpt/auth_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/net/clients.h"
#include "protocol/json/json.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::ai {
namespace {

using ::lumivane::ai::ChatGptTokens;
using testing::make_jwt;
using testing::ManualClock;

constexpr std::int64_t kNow = 1'700'000'000;

class ChatGptSession : public ::testing::Test {
 protected:
  ChatGptSession() {
    issuer_.routes().Post(
        "/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
          // Held through the sleep, so requests are handled one at a time and the body count still
          // matches the token number put in the answer.
          std::lock_guard lock(mutex_);
          bodies_.push_back(req.body);
          // Slow enough that a second request arrives while the first refreshes.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          res.status = status_;
          // Counted after the push: the first refresh answers at-2, the second at-3. The answer
          // holds nothing but an access token, so the other fields must come from the old tokens.
          res.set_content(R"({"access_token":"at-)" + std::to_string(bodies_.size() + 1) + R"("})",
                          "application/json");
        });
    issuer_.start();
    clock_->set_unix(kNow);
  }

  std::shared_ptr<ChatGptAuthSession> session(ChatGptTokens tokens) {
    return std::make_shared<ChatGptAuthSession>(
        ChatGptSignInService{issuer_.url("/"), "app_T"},
        core::net::http_client_for(core::net::NetPurpose::OpenAiSignIn), std::move(tokens),
        [this](const ChatGptTokens& saved) {
          // The mutex is not recursive, so a test that held it while refreshing would deadlock
          // here.
          std::lock_guard lock(mutex_);
          saved_.push_back(saved);
        },
        clock_);
  }
  std::size_t refreshes() {
    std::lock_guard lock(mutex_);
    return bodies_.size();
  }

  lumivane::testing::LoopbackServer issuer_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::mutex mutex_;
  int status_ = 200;
  std::vector<std::string> bodies_;
  std::vector<ChatGptTokens> saved_;
};

// The last refresh is stamped kNow, which keeps the age rule out of play: the exp claim alone
// decides.
ChatGptTokens expiring_at(std::int64_t exp) {
  return {"id", make_jwt(R"({"exp":)" + std::to_string(exp) + "}"), "rt-1", "acct", kNow, false};
}

TEST_F(ChatGptSession, RefreshesWithinFiveMinutesOfTheExpiry) {
  // 300 seconds left is due and 301 is not. Both sessions share the issuer, so the count staying
  // at 1 shows that the second sent nothing.
  auto due = session(expiring_at(kNow + 300));
  ASSERT_TRUE(due->ensure_fresh_tokens(std::stop_token()));
  EXPECT_EQ(refreshes(), 1u);
  auto fresh = session(expiring_at(kNow + 301));
  auto tokens = fresh->ensure_fresh_tokens(std::stop_token());
  ASSERT_TRUE(tokens);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(tokens->account_id, "acct");
}

TEST_F(ChatGptSession, WithoutAnExpiryRefreshesTokensOlderThanEightDays) {
  // "opaque" is no JWT, so no expiry can be read and age decides. 8 * 86,400 = 691,200 seconds is
  // still kept; one second more is due.
  auto keeps = session({"id", "opaque", "rt", "acct", kNow - 691'200, false});
  ASSERT_TRUE(keeps->ensure_fresh_tokens(std::stop_token()));
  EXPECT_EQ(refreshes(), 0u);
  auto due = session({"id", "opaque", "rt", "acct", kNow - 691'201, false});
  auto tokens = due->ensure_fresh_tokens(std::stop_token());
  ASSERT_TRUE(tokens);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(tokens->access_token, "at-2");
  // The refresh is a JSON body, and the new tokens are saved with the old refresh token.
  EXPECT_EQ(bodies_[0],
            R"({"client_id":"app_T","grant_type":"refresh_token","refresh_token":"rt"})");
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0], (ChatGptTokens{"id", "at-2", "rt", "acct", kNow, false}));
}

TEST_F(ChatGptSession, TwoRefusalsOfOneTokenRefreshOnce) {
  // Far outside the 300 seconds, so nothing but the refused token can cause a refresh.
  auto shared = session(expiring_at(kNow + 10'000));
  const std::string refused = shared->tokens().access_token;
  // Sized up front, so each thread writes its own element and nothing reallocates.
  std::vector<std::string> used(2);
  std::jthread a([&] {
    used[0] = shared->ensure_fresh_tokens(std::stop_token(), refused).value().access_token;
  });
  std::jthread b([&] {
    used[1] = shared->ensure_fresh_tokens(std::stop_token(), refused).value().access_token;
  });
  // Joined by hand, since the jthread destructors would join after the checks had read the
  // results.
  a.join();
  b.join();
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(used[0], "at-2");
  EXPECT_EQ(used[1], "at-2");
}

TEST_F(ChatGptSession, AFailedRefreshKeepsTheTokens) {
  // The endpoint still puts at-2 in its body, so this also shows that the status is judged before
  // the body is used.
  status_ = 400;
  auto due = session(expiring_at(kNow));
  const ChatGptTokens before = due->tokens();
  EXPECT_EQ(
      due->ensure_fresh_tokens(std::stop_token()),
      std::unexpected(core::Failure{core::FailureKind::refused,
                                    "OpenAI's sign-in service answered HTTP 400. Try again."}));
  EXPECT_EQ(due->tokens(), before);
  EXPECT_TRUE(saved_.empty());
}

TEST_F(ChatGptSession, AnImportedSignInIsNeverRefreshed) {
  ChatGptTokens imported = expiring_at(kNow);
  // The same expiry would be refreshed without this flag.
  imported.dev_import = true;
  EXPECT_EQ(session(imported)->ensure_fresh_tokens(std::stop_token()),
            std::unexpected(core::Failure{
                core::FailureKind::unauthorised,
                "The imported Codex sign-in has expired. Sign in with OpenAI instead."}));
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(ChatGptSession, LocalModeRefusesTheRefreshBeforeSending) {
  core::net::set_local_mode(true);
  auto result = session(expiring_at(kNow))->ensure_fresh_tokens(std::stop_token());
  // Switched off before the checks, as the mode belongs to no object and would carry over into
  // later tests.
  core::net::set_local_mode(false);
  EXPECT_EQ(result,
            std::unexpected(core::Failure{
                core::FailureKind::blocked,
                "Local mode is on, so OpenAI sign-in is off: nothing leaves this computer."}));
  EXPECT_EQ(refreshes(), 0u);
}

}  // namespace
}  // namespace lumivane::core::ai
