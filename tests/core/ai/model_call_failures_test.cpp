// Every provider fault reaches the model call's failure with its kind, and with the
// sentence the user has always read, whichever client met it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ai/anthropic/client.h"
#include "core/ai/chat_completions/client.h"
#include "core/ai/responses_client.h"
#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

using namespace std::chrono_literals;
using Kind = core::FailureKind;
using lumivane::testing::run;
using testing::FakeProvider;
using testing::J;

// A client over the provider transport, and what its provider streams first.
struct Provider {
  std::string name;
  std::string path;  // below the base "/v1"
  // Takes the HTTP client by value, so each opened model client owns the one built for its fault,
  // deadline included.
  std::function<ModelClientHandle(const std::string& base, core::net::HttpClient http)> open;
  // Must be complete, blank line included, or the client would not see an event before the fault.
  std::string first_event;  // one event that opens a streamed answer, in the wire form
};

// Built once and kept for the whole run, so references to its entries stay valid inside server
// handlers.
const std::vector<Provider>& providers() {
  static const std::vector<Provider> all = {
      {"responses", "/v1/responses",
       [](const std::string& base, core::net::HttpClient http) -> ModelClientHandle {
         return std::make_shared<ResponsesClient>(base, "sk", std::move(http));
       },
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hi\"}\n\n"},
      {"chat completions", "/v1/chat/completions",
       [](const std::string& base, core::net::HttpClient http) -> ModelClientHandle {
         return std::make_shared<ChatCompletionsModelClient>(
             new_chat_completions_client(std::move(http), base, "sk"));
       },
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"}}]}\n\n"},
      {"anthropic messages", "/v1/messages",
       [](const std::string& base, core::net::HttpClient http) -> ModelClientHandle {
         return std::make_shared<AnthropicModelClient>(
             new_anthropic_client(std::move(http), base, {AnthropicAuth::Kind::ApiKey, "sk"}));
       },
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
       "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"},
  };
  return all;
}

// One fault: how the server answers, what the caller does, and what the call must fail
// with. Where the client library words the end of the sentence, only its start is given.
struct Fault {
  // `waits` only reads to the end, `stops_once_open` sets the stop flag after the stream has
  // opened, and `has_a_deadline` gives the HTTP client a total time-out of 300 ms.
  enum class Caller : std::uint8_t { waits, stops_once_open, has_a_deadline };
  std::string name;
  std::function<void(const Provider&, httplib::Response&)> answer;
  Caller caller;
  Kind kind;
  std::string text;
  bool text_is_prefix = false;
};

// The message is pasted into the JSON unescaped, so it must hold no quotes or backslashes. All
// three clients get the same body and must find the message in it: "slow down" comes back as
// "(slow down)" at the end of the sentence.
void refuse(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(R"({"type":"error","error":{"type":"x","message":")" + message + "\"}}",
                  "application/json");
}

// The first event, then keep-alive comments until the client has gone.
void keep_streaming(const Provider& provider, httplib::Response& res) {
  // The server calls this again after each piece for as long as it returns true, so `sent` has to
  // live in the lambda, which is why it is mutable.
  res.set_chunked_content_provider(
      "text/event-stream",
      [first = provider.first_event, sent = false](std::size_t, httplib::DataSink& sink) mutable {
        // A line that starts with a colon is a comment in an event stream: it keeps the connection
        // busy without giving the client an event.
        const std::string piece = sent ? std::string(": keep-alive\n\n") : first;
        if (sent) std::this_thread::sleep_for(20ms);
        sent = true;
        // The write fails once the client has gone, and passing that on is the only way this
        // stream ends.
        return sink.write(piece.data(), piece.size());
      });
}

const std::vector<Fault>& faults() {
  using Caller = Fault::Caller;
  static const std::vector<Fault> all = {
      {"a refused key",
       [](const Provider&, httplib::Response& res) { refuse(res, 401, "bad key"); }, Caller::waits,
       Kind::unauthorised,
       "The AI provider rejected the API key. Check it in Settings \u203a AI. (bad key)"},
      {"a rate limit",
       [](const Provider&, httplib::Response& res) { refuse(res, 429, "slow down"); },
       Caller::waits, Kind::rate_limited,
       "The AI provider is rate limiting requests. Try again shortly. (slow down)"},
      {"an overloaded service",
       [](const Provider&, httplib::Response& res) { refuse(res, 529, "overloaded"); },
       Caller::waits, Kind::rate_limited,
       "The AI provider is unavailable. Try again shortly. (overloaded)"},
      {"another refusal",
       [](const Provider&, httplib::Response& res) { refuse(res, 404, "no such model"); },
       Caller::waits, Kind::refused,
       "The AI provider does not offer the configured model. (no such model)"},
      {"a stream that ends early",
       [](const Provider& p, httplib::Response& res) { FakeProvider::sse(res, {p.first_event}); },
       Caller::waits, Kind::incomplete,
       "The AI connection was interrupted before the response was complete."},
      {"a connection that breaks",
       [](const Provider& p, httplib::Response& res) {
         // Differs from the early end above in how the body closes: FakeProvider::sse() finishes
         // it properly with done(), whereas this one is cut off without its closing chunk. The
         // first reads as `incomplete`, the second as `unreachable`.
         res.set_chunked_content_provider(
             "text/event-stream",
             [first = p.first_event](std::size_t offset, httplib::DataSink& sink) {
               // `offset` is the number of bytes already sent: 0 on the first call, which writes
               // the event, and the event's length on the second, which breaks off.
               if (offset > 0) return false;  // the server drops the connection
               return sink.write(first.data(), first.size());
             });
       },
       Caller::waits, Kind::unreachable, "The AI connection was interrupted: ", true},
      {"a stop", keep_streaming, Caller::stops_once_open, Kind::stopped, ""},
      {"a deadline",
       [](const Provider&, httplib::Response& res) {
         // Outlasts the caller's 300 ms, so the time-out strikes before any answer.
         std::this_thread::sleep_for(1s);
         res.set_content("{}", "application/json");
       },
       Caller::has_a_deadline, Kind::timed_out, "The AI provider did not answer in time."},
  };
  return all;
}

class ModelCallFailures : public testing::ClientTest {};

// Runs each of the eight faults against each of the three clients, 24 calls, every one with its
// own server, HTTP client and stop flag so that no fault carries over to the next.
TEST_F(ModelCallFailures, EveryProviderFaultReachesTheCallWithItsKindAndSentence) {
  for (const Provider& provider : providers()) {
    for (const Fault& fault : faults()) {
      SCOPED_TRACE(provider.name + ": " + fault.name);
      // Declared before the client and the stream so that it is destroyed after them: the handler
      // of the stop case runs until the client has gone.
      FakeProvider fake;
      // Captures the loop's references, which point into the static tables and so outlive the
      // server.
      fake.post(provider.path, [&](const httplib::Request&, httplib::Response& res) {
        fault.answer(provider, res);
      });
      fake.start();
      core::net::HttpClientBuilder http =
          core::net::http_client_builder_for(core::net::NetPurpose::CloudAi);
      if (fault.caller == Fault::Caller::has_a_deadline) http.total_timeout(300ms);
      auto built = http.build();
      ASSERT_TRUE(built) << built.error();
      const ModelClientHandle client = provider.open(fake.url("/v1"), std::move(*built));
      // Made anew in each round, since the stop case leaves it set.
      const core::runtime::StopFlag stop = core::runtime::make_stop_flag();

      // A failure before the stream opens, or else the stream's last item.
      auto opened = run(client->stream(J(R"({"model":"m","input":"Hi"})"), stop));
      ModelCallError failure;
      if (!opened) {
        failure = opened.error();
      } else {
        // Set before the stream is drained, so the stop meets a call that is already open and
        // whose server would otherwise never finish.
        if (fault.caller == Fault::Caller::stops_once_open) stop->store(true);
        std::vector<EventItem> items = testing::drain(**opened);
        ASSERT_FALSE(items.empty());
        // Good events may come first, such as the opening "Hi", but the last item has to be the
        // failure.
        ASSERT_FALSE(items.back()) << testing::item_text(items.back());
        failure = items.back().error();
      }
      EXPECT_EQ(failure.kind, fault.kind);
      if (fault.text_is_prefix) {
        EXPECT_TRUE(failure.message.starts_with(fault.text)) << failure.message;
      } else {
        EXPECT_EQ(failure.message, fault.text);
      }
    }
  }
}

}  // namespace
}  // namespace lumivane::core::ai
