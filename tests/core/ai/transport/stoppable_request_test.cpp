/*
 * Sends real requests to servers on this computer and checks how they end: by a stop flag, by
 * local mode or by a failure. The stop tests set the flag before sending, while an error body is
 * being read, and while a stream waits for its next event. A helper thread sets it in the last
 * two, since the test's own thread is blocked in the call. The final test covers only the decoding
 * of body bytes to text.
 */
#include "core/ai/transport/stoppable_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ai/chat_completions/client.h"
#include "core/ai/transport/body_text.h"
#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

using namespace std::chrono_literals;
using lumivane::testing::run;
using testing::FakeProvider;
using testing::J;
using Clock = std::chrono::steady_clock;

class StoppableRequest : public testing::ClientTest {
 protected:
  static core::net::Request post(const std::string& url) {
    core::net::Request r;
    r.method = "POST";
    r.url = url;
    r.body = core::net::bytes_of("{}");
    return r;
  }
  ModelResult<ProviderResponse> send(
      const std::string& url, core::runtime::StopFlag stop = core::runtime::make_stop_flag()) {
    return run(send_stoppable_request(cloud_http(), post(url), std::move(stop)));
  }
};

// A stream that sends one event and then, with `pings`, only keep-alive comments, noting
// when its connection went away; without, nothing more until the test ends it.
struct SlowStream {
  bool pings = true;
  std::atomic<bool> closed{false};
  std::atomic<bool> quit{false};

  ~SlowStream() { quit = true; }

  void serve(httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
          const std::string first = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
          sink.write(first.data(), first.size());
          // Bounds the loop, so that a stop that does not work fails the test instead of hanging
          // it.
          const auto end = Clock::now() + 20s;
          while (!quit && Clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            // A failed write is how the server learns that the client has gone. The comment line
            // is 8 bytes and yields no event to the reader.
            if (pings && !sink.write(": ping\n\n", 8)) {
              closed = true;
              return false;
            }
          }
          sink.done();
          return true;
        });
  }
};

TEST_F(StoppableRequest, AStopEndsASlowStreamAndClosesItsConnection) {
  SlowStream slow;
  FakeProvider fake;
  fake.post("/chat/completions",
            [&](const httplib::Request&, httplib::Response& res) { slow.serve(res); });
  fake.start();

  ChatCompletionsModelClient model(new_chat_completions_client(cloud_http(), fake.url(""), {}));
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  auto opened = run(model.stream(J(R"({"model":"m","input":"hi"})"), stop));
  ASSERT_TRUE(opened) << opened.error().message;
  auto first = run((*opened)->next());
  // The outer value says that there is an item, the inner one that the item is not a failure. An
  // empty outer value is the end of the stream.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(testing::item_text(*first), R"({"type":"response.output_text.delta","delta":"a"})");

  // The reader waits for more; the stop ends the wait within a poll period.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop->store(true);
  });
  auto next = run((*opened)->next());
  const auto stopped_at = Clock::now();
  stopper.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(testing::item_text(*next), "stopped");
  EXPECT_FALSE(run((*opened)->next()).has_value());  // and then the end

  // The connection is gone well before the server would have ended the stream.
  while (!slow.closed && Clock::now() - stopped_at < 10s) std::this_thread::sleep_for(5ms);
  // Only a failed write sets `closed`; a stream that runs out its 20 s leaves it false. So true
  // shows that the client hung up.
  EXPECT_TRUE(slow.closed);
  // The stream is held until here, so it was the stop that closed the connection and not the
  // stream's destruction.
  opened->reset();
}

TEST_F(StoppableRequest, MeasuresHowSoonAStopIsSeen) {
  // Nothing arrives after the first event, so only the stop flag's poll can end the wait.
  SlowStream slow;
  slow.pings = false;
  FakeProvider fake;
  fake.post("/chat/completions",
            [&](const httplib::Request&, httplib::Response& res) { slow.serve(res); });
  fake.start();
  ChatCompletionsModelClient model(new_chat_completions_client(cloud_http(), fake.url(""), {}));
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  auto opened = run(model.stream(J(R"({"model":"m","input":"hi"})"), stop));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(run((*opened)->next()).has_value());
  // A plain variable is enough: the stopper writes it, and it is read only after `join`.
  Clock::time_point set_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(120ms);
    // Taken before the flag is set, so the measured time covers the whole wait.
    set_at = Clock::now();
    stop->store(true);
  });
  auto next = run((*opened)->next());
  // Taken before `join`, so that the thread's end does not count as latency.
  const auto seen_at = Clock::now();
  stopper.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(testing::item_text(*next), "stopped");
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(seen_at - set_at);
  RecordProperty("stop_latency_ms", static_cast<int>(latency.count()));
  // One 50 ms poll period plus scheduling; the bound is loose so that a loaded machine
  // does not fail it.
  EXPECT_LT(latency, 1000ms);
  std::printf("stop seen %lld ms after it was set\n", static_cast<long long>(latency.count()));
  // Without pings the server does not notice that the client has gone, and the destructor of
  // `slow` runs only after that of `fake`. The loop is told to end here, or it could go on until
  // its 20 s are over.
  slow.quit = true;
}

TEST_F(StoppableRequest, AStopFlagAlreadySetSendsNothing) {
  testing::ConnectionCounter counter;
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  stop->store(true);
  auto r = send(counter.url("/x"), stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::FailureKind::stopped);
  // Leaves time for a connection made by mistake to arrive before the count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counter.connections(), 0);
}

TEST_F(StoppableRequest, LocalModeLetsLoopbackThroughAndRefusesTheRest) {
  FakeProvider fake;
  fake.post("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  fake.start();
  set_local_mode(true);
  // The guard lets a loopback address through; the model server on this computer is
  // reached with its own client, which local mode leaves alone.
  const auto local = core::net::http_client_for(core::net::NetPurpose::LocalModelServer);
  EXPECT_TRUE(
      run(send_stoppable_request(local, post(fake.url("/ok")), core::runtime::make_stop_flag())));
  // A cloud AI client's connections stay refused by the connection layer, also to loopback.
  ::testing::internal::CaptureStderr();
  auto cloud = send(fake.url("/ok"));
  // The `.invalid` domain never resolves, so getting the refusal text rather than a network
  // failure shows that local mode decided.
  auto far = send("https://example.invalid/x");
  ::testing::internal::GetCapturedStderr();
  const std::string refusal = "Local mode is on, so cloud AI is off: nothing leaves this computer.";
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().message, refusal);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message, refusal);
  // Only the local client's request arrived; the cloud client's was refused before it reached the
  // server.
  EXPECT_EQ(fake.count(), 1u);
}

TEST_F(StoppableRequest, TransportFailuresAndRefusedCalls) {
  FakeProvider fake;
  fake.post("/html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>hello</html>", "text/html");
  });
  fake.post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  fake.post("/latin1", [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content("{\"error\":{\"message\":\"caf\xE9\"}}",
                    "application/json; charset=ISO-8859-1");
  });
  fake.start();

  // Nothing listens on the port of a closed counter.
  std::string closed_url;
  {
    testing::ConnectionCounter counter;
    closed_url = counter.url("/x");
  }
  auto unreachable = send(closed_url);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message,
            "Could not reach the AI provider. Check the network connection.");

  // The status is a success, so sending succeeds; that the answer is not JSON comes out only when
  // the body is read.
  auto html = send(fake.url("/html"));
  ASSERT_TRUE(html);
  auto body = run(read_stoppable_body(*html, core::runtime::make_stop_flag()));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("The AI request failed: the answer is not JSON"))
      << body.error().message;

  // An error status fails in the send itself, and with no body the message rests on the status
  // alone.
  auto empty = send(fake.url("/empty"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "The AI provider is unavailable. Try again shortly.");

  auto latin1 = send(fake.url("/latin1"));
  ASSERT_FALSE(latin1);
  // The byte E9 is é in ISO-8859-1 and becomes C3 A9 in UTF-8. The provider's own message follows
  // in brackets.
  EXPECT_EQ(latin1.error().message, "The AI provider returned an error (HTTP 400). (caf\xC3\xA9)");
}

TEST_F(StoppableRequest, AStopEndsTheReadOfAnErrorBodyThatNeverEnds) {
  FakeProvider fake;
  fake.post("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      const auto end = Clock::now() + 20s;
      while (Clock::now() < end) {
        // Spaces alone never complete a JSON text, so the read of the error body goes on until the
        // stop.
        if (!sink.write(" ", 1)) return false;
        std::this_thread::sleep_for(10ms);
      }
      sink.done();
      return true;
    });
  });
  fake.start();
  const core::runtime::StopFlag stop = core::runtime::make_stop_flag();
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop->store(true);
  });
  const auto start = Clock::now();
  auto r = send(fake.url("/endless"), stop);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::FailureKind::stopped);
  // Must stay below the server's 20 s, or the body's natural end could pass for a stop.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(BodyText, FollowsTheByteOrderMarkThenTheCharset) {
  const auto text = [](std::string_view bytes, std::string_view type) {
    return decode_body_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                            type);
  };
  // The mark wins over the charset named in the type, and it is removed from the text.
  EXPECT_EQ(text("\xEF\xBB\xBFok", "text/plain; charset=latin1"), "ok");
  // The length is given because the text holds zero bytes, at which a plain literal would be cut
  // off. FF FE means low byte first, FE FF high byte first.
  EXPECT_EQ(text(std::string_view("\xFF\xFEo\0k\0", 6), ""), "ok");
  EXPECT_EQ(text(std::string_view("\xFE\xFF\0o\0k", 6), ""), "ok");
  EXPECT_EQ(text("caf\xE9", "text/plain;charset=\"iso-8859-1\""), "caf\xC3\xA9");
  // Without a charset the text is read as UTF-8, where a lone E9 is invalid and becomes U+FFFD. An
  // unknown charset gives the same result.
  EXPECT_EQ(text("caf\xE9", "text/plain"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(text("caf\xE9", "text/plain; charset=no-such-encoding"), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lumivane::core::ai
