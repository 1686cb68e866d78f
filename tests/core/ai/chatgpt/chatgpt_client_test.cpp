/*
 * Checks the client from the inside out: folding a list of events into one reply, calls through a
 * scripted transport, and the client from the factory talking to a fake backend. A complete call
 * is a stream read to its end, so both share the sending, the token retry and the stop flag. The
 * scripted parts decide exactly what the client receives. The loopback tests add event-stream
 * parsing, a server that is gone and a stop in the middle of a stream.
 */
#include "core/ai/chatgpt/chatgpt_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/net/clients.h"
#include "protocol/json/json.h"
#include "tests/core/ai/chatgpt/fake_backend.h"
#include "tests/core/ai/sign_in/sign_in_fakes.h"
#include "tests/core/net/test_servers.h"
#include "tests/support/run_task.h"

namespace lumivane::core::ai {
namespace {

using ::lumivane::ai::ChatGptTokens;

json::Value J(std::string_view text) {
  return testing::json_value(text);
}

using ::lumivane::testing::run;

// An event stream over a fixed list. Reading uses the items up, so each read-through needs its own
// stream.
class ListedEvents final : public EventStream {
 public:
  explicit ListedEvents(std::deque<EventItem> items) : items_(std::move(items)) {}
  core::runtime::Task<std::optional<EventItem>> next() override {
    // An empty optional means the end, and further calls give it again. An error is an item like
    // the others, not an end.
    if (items_.empty()) co_return std::nullopt;
    // Moved out before the pop, which destroys the front element.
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
  Answer send(const core::net::Request& request, const core::runtime::StopFlag&) const override {
    // send is const in the interface, so the record and its mutex are mutable.
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
    // The newest request picks its answer: the first send takes answer 0. One send more than was
    // scripted makes at() throw, so an unexpected retry cannot pass unnoticed.
    return answers_.at(sent_.size() - 1)();
  }
  std::vector<core::net::Request> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::vector<std::function<Answer()>> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<core::net::Request> sent_;
};

std::function<ChatGptTransport::Answer()> events(std::deque<EventItem> items) {
  // Captures the list by value and copies it into a new stream per call, so the returned function
  // can be called again.
  return [items] { return std::unique_ptr<EventStream>(std::make_unique<ListedEvents>(items)); };
}

ModelResult<ResponsesReply> collect(std::deque<EventItem> items) {
  return run(collect_chatgpt_reply(std::make_unique<ListedEvents>(std::move(items))));
}

TEST(ChatGptClient, CompleteTakesTheLastFinalResponse) {
  // Response b replaces a: an incomplete response counts as final too, and the later one wins. The
  // delta and the event without a type are passed over.
  EXPECT_EQ(collect({J(R"({"type":"response.completed","response":{"id":"a"}})"),
                     J(R"({"type":"response.output_text.delta","delta":"x"})"), J(R"({"no":1})"),
                     J(R"({"type":"response.incomplete","response":{"id":"b"}})")}),
            J(R"({"id":"b"})"));
  using Kind = core::FailureKind;
  // An error event gives its own message, at the top or under error, else a general sentence. An
  // error item after it wins if it is rate_limited, but a refused one leaves the event's text
  // "bad" in place. With no final response, even a stream cut short becomes the one sentence about
  // an incomplete reply. In the last row a timeout wins although a completed response had already
  // arrived.
  const std::tuple<std::deque<EventItem>, Kind, std::string> failures[] = {
      {{J(R"({"type":"error","message":"bad"})")}, Kind::refused, "bad"},
      {{J(R"({"type":"error","error":{"message":"worse"}})")}, Kind::refused, "worse"},
      {{J(R"({"type":"error"})")}, Kind::refused, "The AI response failed."},
      {{J(R"({"type":"response.failed","response":{"error":{"message":"no"}}})")},
       Kind::refused,
       "no"},
      {{J(R"({"type":"response.failed"})")}, Kind::refused, "The AI response failed."},
      // The failure the stream read from the event keeps its kind when the user can act.
      {{J(R"({"type":"response.failed"})"),
        std::unexpected(ModelCallError{Kind::rate_limited, "wait"})},
       Kind::rate_limited,
       "wait"},
      {{J(R"({"type":"error","message":"bad"})"),
        std::unexpected(ModelCallError{Kind::refused, "x"})},
       Kind::refused,
       "bad"},
      {{J(R"({"type":"response.output_text.delta"})")},
       Kind::unreachable,
       "AI did not return a complete response. Please try again."},
      {{J(R"({"type":"response.output_text.delta"})"),
        std::unexpected(ModelCallError{Kind::incomplete, "The stream was cut short."})},
       Kind::unreachable,
       "AI did not return a complete response. Please try again."},
      {{J(R"({"type":"response.completed","response":{}})"),
        std::unexpected(ModelCallError{Kind::timed_out, "cut"})},
       Kind::timed_out,
       "cut"},
  };
  for (const auto& [items, kind, text] : failures) {
    // Passes a copy of the list, as the stream consumes what it is given.
    EXPECT_EQ(collect(items), std::unexpected(ModelCallError{kind, text})) << text;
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
  // The token expires far in the future, so the scripted 401 is what triggers the refresh.
  auto session = std::make_shared<ChatGptAuthSession>(
      ChatGptSignInService{issuer.url(""), "app_T"},
      core::net::http_client_for(core::net::NetPurpose::OpenAiSignIn),
      ChatGptTokens{"id", testing::make_jwt(R"({"exp":4000000000})"), "rt", "acct", 0, false},
      nullptr);
  // Two answers for two sends: a refused token, then the reply.
  auto transport =
      std::make_shared<ScriptedTransport>(std::vector<std::function<ChatGptTransport::Answer()>>{
          [] {
            return BackendRefusal{401, "{}"};
          },
          events({J(R"({"type":"response.completed","response":{"id":"r"}})")})});
  // The base ends in a slash here, and the address checked below must still have just one before
  // "responses".
  const ChatGptClient client("https://chatgpt.example/backend-api/codex/", "sess-1", transport,
                             session);
  const auto reply = run(
      client.complete(J(R"({"model":"gpt","temperature":1})"), core::runtime::make_stop_flag()));
  EXPECT_EQ(reply, J(R"({"id":"r"})"));
  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://chatgpt.example/backend-api/codex/responses");
  // Read by position, so this relies on Authorization being the first header of the request.
  EXPECT_EQ(sent[1].headers[0].value, "Bearer at-2");
  EXPECT_EQ(refreshes, 1);
}

TEST(ChatGptClient, AStopFlagSetBeforeTheCallSendsNothing) {
  // With no answers scripted, a send would throw. There is no session either, so the flag has to
  // be looked at before a token is asked for.
  auto transport =
      std::make_shared<ScriptedTransport>(std::vector<std::function<ChatGptTransport::Answer()>>{});
  const ChatGptClient client("https://chatgpt.example/backend-api/codex", "sess-1", transport,
                             nullptr);
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  stop->store(true);
  EXPECT_EQ(run(client.complete(J("{}"), stop)), std::unexpected(ModelCallError::stopped()));
  EXPECT_TRUE(transport->sent().empty());
}

// The client as the factory makes it, against the fake backend on loopback.
class ChatGptOverTheNetwork : public ::testing::Test {
 protected:
  std::shared_ptr<ChatGptClient> client(const std::string& base) {
    auto made = new_chatgpt_client(base, session_);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  std::vector<EventItem> read_all(EventStream& events) {
    // Error items are collected as well, because the loop ends at the empty optional and not at an
    // error.
    std::vector<EventItem> items;
    while (auto item = run(events.next())) items.push_back(std::move(*item));
    return items;
  }

  // Declared before session_, which takes the issuer address from it.
  testing::FakeBackend fake_;
  std::shared_ptr<ChatGptAuthSession> session_ = std::make_shared<ChatGptAuthSession>(
      ChatGptSignInService{fake_.issuer(), "app_T"},
      core::net::http_client_for(core::net::NetPurpose::OpenAiSignIn),
      ChatGptTokens{"id", testing::make_jwt(R"({"exp":4000000000})"), "rt", "acct", 0, false},
      nullptr);
};

// A blank line ends each event, and a line starting with a colon is a comment in an event stream,
// so two events come out of the three blocks.
constexpr std::string_view kStreamed =
    "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hi\"}\n\n"
    ": keep-alive\n\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"r\"}}\n\n";

TEST_F(ChatGptOverTheNetwork, AStreamedReplyPassesThroughAndCompletes) {
  fake_.reply_ = [](httplib::Response& res) {
    res.set_content(std::string(kStreamed), "text/event-stream");
  };
  // One client for both calls, so that the session id can be compared between them.
  auto c = client(fake_.base());
  auto opened = run(c->stream(J(R"({"model":"gpt"})"), core::runtime::make_stop_flag()));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(read_all(**opened),
            (std::vector<EventItem>{J(R"({"type":"response.output_text.delta","delta":"Hi"})"),
                                    J(R"({"type":"response.completed","response":{"id":"r"}})")}));
  EXPECT_EQ(run(c->complete(J(R"({"model":"gpt"})"), core::runtime::make_stop_flag())),
            J(R"({"id":"r"})"));
  ASSERT_EQ(fake_.seen_.size(), 2u);
  const std::string session_id = fake_.seen_[0].get_header_value("session-id");
  // The length of a UUID as text: 32 digits and 4 hyphens.
  EXPECT_EQ(session_id.size(), 36u);
  EXPECT_EQ(fake_.seen_[1].get_header_value("session-id"), session_id);
  // The id in the header must also be the prompt_cache_key in the body, so the expected request is
  // built from the header that was seen.
  EXPECT_EQ(testing::decompressed(fake_.seen_[0].body),
            json::to_json(adapt_chatgpt_request(J(R"({"model":"gpt"})"), session_id)));
}

TEST_F(ChatGptOverTheNetwork, ARefusedTokenIsRefreshedOnceAndTheRequestSentAgain) {
  // Scripts the first request alone; the second falls through to the streamed reply.
  fake_.statuses_ = {401};
  fake_.reply_ = [](httplib::Response& res) {
    res.set_content(std::string(kStreamed), "text/event-stream");
  };
  EXPECT_EQ(run(client(fake_.base())->complete(J("{}"), core::runtime::make_stop_flag())),
            J(R"({"id":"r"})"));
  ASSERT_EQ(fake_.seen_.size(), 2u);
  EXPECT_EQ(fake_.refreshes_, 1);
  EXPECT_EQ(fake_.seen_[1].get_header_value("Authorization"), "Bearer at-2");
}

TEST_F(ChatGptOverTheNetwork, ABackendThatCannotBeReachedHasItsSentence) {
  std::string gone;
  {
    // Started to get a real address, then destroyed at the end of the block, which leaves a port
    // where nothing listens. The address is kept outside the block for that reason.
    lumivane::testing::LoopbackServer closed;
    closed.start();
    gone = closed.url("/backend-api/codex");
  }
  EXPECT_EQ(
      run(client(gone)->complete(J("{}"), core::runtime::make_stop_flag())),
      std::unexpected(ModelCallError{core::FailureKind::unreachable,
                                     "Could not reach OpenAI. Check the network connection."}));
}

TEST_F(ChatGptOverTheNetwork, AStopWhileTheStreamRunsEndsItAsStopped) {
  // One event, then keep-alive comments until the client has gone.
  fake_.reply_ = [](httplib::Response& res) {
    // The server calls this provider again and again, and the captured flag lives on between
    // calls: the first call writes the event, later ones a comment every 20 ms. Once the client is
    // gone the write fails, and the returned false ends the response.
    res.set_chunked_content_provider(
        "text/event-stream", [sent = false](std::size_t, httplib::DataSink& sink) mutable {
          const std::string piece =
              sent ? std::string(": keep-alive\n\n")
                   : std::string(
                         "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hi\"}\n\n");
          if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          sent = true;
          return sink.write(piece.data(), piece.size());
        });
  };
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  auto opened = run(client(fake_.base())->stream(J("{}"), stop));
  ASSERT_TRUE(opened) << opened.error().message;
  // Reads the one event first, so the stop below meets a stream that is open and has nothing more
  // to give.
  EXPECT_EQ(run((*opened)->next()), J(R"({"type":"response.output_text.delta","delta":"Hi"})"));
  stop->store(true);
  // Comments produce no items, so without the flag this call would go on waiting. The stop is
  // reported as one error item, and the stream is at its end after it.
  EXPECT_EQ(run((*opened)->next()), EventItem(std::unexpected(ModelCallError::stopped())));
  EXPECT_FALSE(run((*opened)->next()).has_value());
}

}  // namespace
}  // namespace lumivane::core::ai
