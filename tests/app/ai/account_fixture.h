/*
 * Lets a test run the account commands without leaving the machine. `SetUp` redirects the
 * endpoints of an already built `TestApp` to the fakes, so the first command has to come after it.
 * Tests then send commands through `call`, take apart the addresses they answer, and check the
 * outcome in events, secrets and stored settings. `TearDown` waits for background tasks while the
 * fakes still exist.
 */
#pragma once

// The application with its account sign-ins pointed at fakes on loopback: a fake OpenAI
// sign-in service, a fake credits gateway, free ports for the ChatGPT sign-in and a
// clock the test moves. A browser plays the user.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "app/ai/account_access.h"
#include "app/ai/accounts_slot.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/ai/sign_in/sign_in_clock.h"
#include "protocol/text/form_query.h"
#include "tests/app/app_fixture.h"
#include "tests/core/ai/credits/fake_gateway.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"

namespace lumivane::app::testing {

using core::ai::testing::Browser;
using core::ai::testing::make_jwt;

// A port nothing listens on at the moment.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 here, which makes `bind` pick a free one; `getsockname` then reads which it
  // was. Closing the socket gives the port up again, so nothing reserves it between this call and
  // its use.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline const std::string kIdToken = make_jwt(
    R"({"email":"ada@example.com","https://api.openai.com/auth":{"chatgpt_account_id":"acct-1","chatgpt_plan_type":"plus"}})");

// OpenAI's token and revocation endpoints.
class FakeIssuer {
 public:
  FakeIssuer() {
    server_.routes().Post("/oauth/token", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"id_token":")" + kIdToken + R"(","access_token":"at-1","refresh_token":"rt-1"})",
          "application/json");
    });
    server_.routes().Post("/oauth/revoke",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            // The handler runs on a thread of the server while the test reads the
                            // list and changes the status, so both are under the mutex. The body
                            // is recorded even when the status set is a failure.
                            std::lock_guard lock(mutex_);
                            revocations_.push_back(req.body);
                            res.status = revoke_status_;
                          });
    server_.start();
  }
  std::string issuer() const { return server_.url(""); }
  void revoke_status(int status) {
    std::lock_guard lock(mutex_);
    revoke_status_ = status;
  }
  std::vector<std::string> revocations() {
    std::lock_guard lock(mutex_);
    return revocations_;
  }

 private:
  lumivane::testing::LoopbackServer server_;
  std::mutex mutex_;
  int revoke_status_ = 200;
  std::vector<std::string> revocations_;
};

class AccountApp : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountEndpoints& endpoints = app_.state().accounts->endpoints;
    endpoints.chatgpt = {issuer_.issuer(), "app_TESTCLIENT000000000000000"};
    endpoints.chatgpt_ports = {free_port(), free_port()};
    endpoints.port_retry_wait = std::chrono::milliseconds(1);
    endpoints.clock = clock_;
    ASSERT_TRUE(store_setting(app_.state(), "HALVORIX_AI_URL", gateway_.base()));
  }
  void TearDown() override {
    // Local mode is switched through a free function and not on the app, so a test that left it on
    // could pass it to the next.
    core::net::set_local_mode(false);
    // A test that ended the program has nothing left to wait for.
    if (AppState* state = app_.app().state()) {
      EXPECT_TRUE(state->accounts->tasks.wait_idle(std::chrono::seconds(10)));
    }
  }

  CommandReply call(std::string name, std::string_view arguments = "{}") {
    return app_.call(std::move(name), arguments);
  }
  // The address a command answered, as a text.
  std::string address_of(const CommandReply& reply) {
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // reply that is no JSON string gives an empty address.
    EXPECT_TRUE(reply.ok) << rejection(reply);
    auto text = json::from_json<std::string>(reply.json);
    return text ? *text : std::string();
  }
  static std::string query_value(const std::string& url, std::string_view key) {
    // Without a question mark `find` gives `npos`, and adding 1 wraps to 0, so the whole text is
    // parsed as a query.
    const auto pairs = text::parse_query_pairs(url.substr(url.find('?') + 1));
    const auto value = text::query_value(pairs, key);
    return value ? std::string(*value) : std::string();
  }
  static int port_of(const std::string& redirect_uri) {
    // The prefix is removed by length and not compared. `stoi` stops at the first non-digit, so a
    // rest of `4000/callback` gives 4000.
    return std::stoi(redirect_uri.substr(std::string("http://127.0.0.1:").size()));
  }

  // The events of that name so far, after waiting for `count` of them (10 s at most).
  std::vector<events::Event> wait_for(std::string_view name, std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Collected afresh each round, since a list kept between rounds would count the same events
      // twice. On timeout the shorter list is returned, so callers check its size.
      std::vector<events::Event> found;
      for (auto& event : app_.app().events()) {
        if (event.name == name) found.push_back(event);
      }
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& event : app_.app().events()) names.push_back(event.name);
    return names;
  }
  std::optional<std::string> secret(std::string_view key) {
    return app_.state().secrets->read_secret(key);
  }
  std::optional<std::string> stored(std::string_view key) {
    const auto values = load_settings(*app_.state().library);
    const auto found = values.find(std::string(key));
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  // Declared before `app_`, so that the app is destroyed first and does not outlive the servers
  // and the clock it points to.
  FakeIssuer issuer_;
  core::ai::testing::FakeGateway gateway_;
  std::shared_ptr<core::ai::testing::ManualClock> clock_ =
      std::make_shared<core::ai::testing::ManualClock>();
  TestApp app_;
};

}  // namespace lumivane::app::testing
