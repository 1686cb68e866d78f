#include "core/ai/chatgpt/chatgpt_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "core/net/clients.h"
#include "protocol/json/json.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::ai {
namespace {

using ::lumivane::ai::ChatGptTokens;

json::Value J(std::string_view text) {
  return testing::json_value(text);
}

template <class T>
T run(runtime::Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  runtime::start_detached(std::move(task), [&](std::expected<T, std::string> outcome) {
    done.set_value(std::move(*outcome));
  });
  return result.get();
}

class ListedEvents final : public EventStream {
 public:
  explicit ListedEvents(std::deque<EventItem> items) : items_(std::move(items)) {}
  runtime::Task<std::optional<EventItem>> next() override {
    if (items_.empty()) co_return std::nullopt;
    EventItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

 private:
  std::deque<EventItem> items_;
};

// The provider transport as the backend answers: each send takes the next answer.
class ScriptedTransport final : public ChatGptTransport {
 public:
  explicit ScriptedTransport(std::vector<std::function<Answer()>> answers)
      : answers_(std::move(answers)) {}
  Answer send(const net::Request& request, const runtime::StopFlag&) const override {
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
    return answers_.at(sent_.size() - 1)();
  }
  std::vector<net::Request> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::vector<std::function<Answer()>> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<net::Request> sent_;
};

std::function<ChatGptTransport::Answer()> events(std::deque<EventItem> items) {
  return [items] { return std::unique_ptr<EventStream>(std::make_unique<ListedEvents>(items)); };
}

ModelResult<ResponsesReply> collect(std::deque<EventItem> items) {
  return run(collect_chatgpt_reply(std::make_unique<ListedEvents>(std::move(items))));
}

TEST(ChatGptClient, CompleteTakesTheLastFinalResponse) {
  EXPECT_EQ(collect({J(R"({"type":"response.completed","response":{"id":"a"}})"),
                     J(R"({"type":"response.output_text.delta","delta":"x"})"), J(R"({"no":1})"),
                     J(R"({"type":"response.incomplete","response":{"id":"b"}})")}),
            J(R"({"id":"b"})"));
  const std::pair<std::deque<EventItem>, std::string> failures[] = {
      {{J(R"({"type":"error","message":"bad"})")}, "bad"},
      {{J(R"({"type":"error","error":{"message":"worse"}})")}, "worse"},
      {{J(R"({"type":"error"})")}, "The AI response failed."},
      {{J(R"({"type":"response.failed","response":{"error":{"message":"no"}}})")}, "no"},
      {{J(R"({"type":"response.failed"})")}, "The AI response failed."},
      {{J(R"({"type":"response.output_text.delta"})")},
       "AI did not return a complete response. Please try again."},
      {{J(R"({"type":"response.completed","response":{}})"),
        std::unexpected(ModelCallError::message("cut"))},
       "cut"},
  };
  for (const auto& [items, text] : failures) {
    EXPECT_EQ(collect(items), std::unexpected(ModelCallError::message(text))) << text;
  }
}

TEST(ChatGptClient, CallsGoThroughTheTransportWithOneResendAfterARefusedToken) {
  testing::ManualClock clock;
  lumivane::testing::LoopbackServer issuer;
  int refreshes = 0;
  issuer.routes().Post("/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
    ++refreshes;
    res.set_content(R"({"access_token":"at-2"})", "application/json");
  });
  issuer.start();
  auto session = std::make_shared<ChatGptAuthSession>(
      ChatGptSignInService{issuer.url(""), "app_T"},
      net::http_client_for(net::NetPurpose::OpenAiSignIn),
      ChatGptTokens{"id", testing::make_jwt(R"({"exp":4000000000})"), "rt", "acct", 0, false},
      nullptr);
  auto transport =
      std::make_shared<ScriptedTransport>(std::vector<std::function<ChatGptTransport::Answer()>>{
          [] {
            return BackendRefusal{401, "{}"};
          },
          events({J(R"({"type":"response.completed","response":{"id":"r"}})")})});
  const ChatGptClient client("https://chatgpt.example/backend-api/codex/", "sess-1", transport,
                             session);
  const auto reply =
      run(client.complete(J(R"({"model":"gpt","temperature":1})"), runtime::make_stop_flag()));
  EXPECT_EQ(reply, J(R"({"id":"r"})"));
  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://chatgpt.example/backend-api/codex/responses");
  EXPECT_EQ(sent[1].headers[0].value, "Bearer at-2");
  EXPECT_EQ(refreshes, 1);
}

TEST(ChatGptClient, AStopFlagSetBeforeTheCallSendsNothing) {
  auto transport =
      std::make_shared<ScriptedTransport>(std::vector<std::function<ChatGptTransport::Answer()>>{});
  const ChatGptClient client("https://chatgpt.example/backend-api/codex", "sess-1", transport,
                             nullptr);
  const runtime::StopFlag stop = runtime::make_stop_flag();
  stop->store(true);
  EXPECT_EQ(run(client.complete(J("{}"), stop)), std::unexpected(ModelCallError::stopped()));
  EXPECT_TRUE(transport->sent().empty());
}

}  // namespace
}  // namespace lumivane::core::ai
