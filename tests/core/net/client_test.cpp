/*
 * Runs the HTTP client against real servers on the loopback interface and checks what reaches
 * them, what comes back and how failures are sorted into kinds. A client is made for a purpose,
 * which decides whether local mode and the environment's proxies apply to it. Each exchange takes
 * a stop token and ends in a response or in an error with a kind and a message for the user. Local
 * mode and proxy variables are shared by the whole process, so the fixture resets them around its
 * tests. Handlers run while the test waits in the client, which is why their shared data is atomic
 * or locked.
 */
#include "core/net/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "core/net/clients.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::net {
namespace {

using lumivane::testing::LoopbackServer;
using lumivane::testing::TestCa;
using namespace std::chrono_literals;

// Proxies come from the environment; these tests start from none and leave none, and
// they leave local mode off.
class Client : public ::testing::Test {
 protected:
  // A proxy set on the developer's machine would otherwise take over the loopback requests. The
  // variables are changed for the whole process, not for one client.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::unsetenv("http_proxy");
    ::testing::internal::CaptureStderr();
    // A test may have left the mode on, even by returning early from a failed assertion. Switching
    // it can write a policy line to stderr, which the capture around this call keeps out of the
    // test output.
    set_local_mode(false);
    ::testing::internal::GetCapturedStderr();
  }
};

using lumivane::testing::get_request;

TEST_F(Client, LocalModeRefusesTheConnectionOncePerTransfer) {
  LoopbackServer server;
  // Atomic because the server's handler counts while the test thread reads.
  std::atomic<int> hits{0};
  server.routes().Get("/check", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("ok", "text/plain");
  });
  server.start();
  // Built before local mode is switched on, as long-lived clients are.
  const HttpClient updates = http_client_for(NetPurpose::UpdateChecks);
  const HttpClient local = http_client_for(NetPurpose::LocalModelServer);

  ::testing::internal::CaptureStderr();
  set_local_mode(true);
  // The counter runs on for the whole process, so only the difference from this value says
  // anything about this test.
  const auto before = network_refusals();
  // "localhost" has two addresses (::1 and 127.0.0.1): two refused connections, one refusal.
  const auto refused =
      updates.fetch(get_request(server.url("/check", "localhost")), std::stop_token());
  // The capture has to end before the first ASSERT: a failed one returns at once, and TearDown
  // would then start a second capture while this one is still open, which GoogleTest does not
  // allow.
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure.kind, core::FailureKind::blocked);
  EXPECT_EQ(refused.error().failure.message,
            "Local mode is on, so update checks is off: nothing leaves this computer.");
  EXPECT_EQ(network_refusals() - before, 1u);
  EXPECT_EQ(err,
            "network policy: local mode on\nnetwork refused (update checks): local mode is on\n");
  // The refusal comes before any request is sent, so the handler has not run.
  EXPECT_EQ(hits.load(), 0);

  // Local mode is still on here. The client for the local model server gets through all the same,
  // and the count of 1 below is this request alone.
  const auto allowed = local.fetch(get_request(server.url("/check")), std::stop_token());
  ASSERT_TRUE(allowed) << allowed.error().failure.message;
  EXPECT_EQ(allowed->body_text(), "ok");
  EXPECT_EQ(hits.load(), 1);
}

TEST_F(Client, EveryNewConnectionOfATransferIsChecked) {
  LoopbackServer target;
  std::atomic<int> target_hits{0};
  target.routes().Get("/data", [&](const httplib::Request&, httplib::Response& res) {
    ++target_hits;
    res.set_content("patient data", "text/plain");
  });
  // Started first, because the other server's redirect needs this one's address.
  target.start();
  LoopbackServer first;
  // Local mode comes on while the transfer runs; the redirect needs a new connection.
  first.routes().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    // The first connection was opened with local mode off. Switching it on inside the handler
    // means that only a check made again for the redirect's new connection can stop the transfer.
    set_local_mode(true);
    res.set_redirect(target.url("/data"));
  });
  first.start();

  ::testing::internal::CaptureStderr();
  const auto r = http_client_for(NetPurpose::CloudAi)
                     .fetch(get_request(first.url("/start")), std::stop_token());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure.kind, core::FailureKind::blocked);
  // The error alone would not show whether the second server had already been asked; the zero
  // count does.
  EXPECT_EQ(target_hits.load(), 0);
}

TEST_F(Client, AStopEndsASlowStreamPromptly) {
  LoopbackServer server;
  server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The provider does not mark the stream as done, so it goes on for as long as writing works.
    // The exchange has to be ended from the client's side.
    res.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(20ms);
      return sink.write("data: tick\n\n", 12);
    });
  });
  server.start();

  std::stop_source stop;
  std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
  // Declared after the stop source and the time stamp, which its thread uses by reference. Members
  // of this scope go in reverse order, so the thread is joined before either is destroyed, also
  // when an assertion returns early.
  std::jthread stopper;
  std::size_t pieces = 0;
  ResponseSink sink;
  sink.on_data = [&](std::span<const std::uint8_t>) {
    // Only the first piece starts the thread, so the stop surely falls in the middle of a running
    // stream. Assigning a new thread for each piece would join the one before it and hold up the
    // stream.
    if (pieces++ == 0) {
      stopper = std::jthread([&] {
        std::this_thread::sleep_for(100ms);
        // Taken before the request to stop, so that the measured time covers the client's whole
        // reaction.
        stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
        stop.request_stop();
      });
    }
    // True asks for more data; this callback does not end the transfer itself, which leaves that
    // to the token.
    return true;
  };
  const auto r = http_client_for(NetPurpose::CloudAi)
                     .stream(get_request(server.url("/slow")), sink, stop.get_token());
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure.kind, core::FailureKind::stopped);
  EXPECT_GE(pieces, 1u);
  // A generous bound: the loop wakes at once and polls every 50 ms.
  EXPECT_LT(std::chrono::steady_clock::duration(ended - stopped_at.load()), 1s);
}

// A peer that sends a byte every 100 ms never lets the read time-out fire; the total
// limit ends the exchange all the same.
TEST_F(Client, AnExchangeEndsByItsTotalLimitHoweverThePeerTrickles) {
  LoopbackServer server;
  server.routes().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(100ms);
      return sink.write("x", 1);
    });
  });
  server.start();
  auto client =
      http_client_builder_for(NetPurpose::CloudAi).read_timeout(500ms).total_timeout(1s).build();
  // The gap of 100 ms between bytes stays well under the read time-out of 500 ms, so it is the
  // total limit of 1 s that ends this exchange.
  ASSERT_TRUE(client);
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  const auto r = client->fetch(get_request(server.url("/trickle")), stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure.kind, core::FailureKind::timed_out);
  // Leaves 2 s of slack over the limit for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // A limit given for one request lowers the client's, never raises it.
  const auto lowered =
      client->within(300ms).fetch(get_request(server.url("/trickle")), stop.get_token());
  ASSERT_FALSE(lowered);
  EXPECT_EQ(lowered.error().failure.kind, core::FailureKind::timed_out);
}

// No exchange can be written without a stop: neither call compiles without one, nor
// with an empty `{}` in its place, while one with a token does.
template <class C>
concept FetchesWithoutStop = requires(const C& c, const Request& r) {
  // The call depends on the template parameter, so a call that does not compile makes the concept
  // false. Written directly for HttpClient in a static_assert, it would break the build instead.
  c.fetch(r);
};
template <class C>
concept FetchesWithEmptyStop = requires(const C& c, const Request& r) {
  // A plain std::stop_token parameter would accept `{}` and make an empty token of it, so this
  // check also fixes the kind of parameter fetch may take.
  c.fetch(r, {});
};
template <class C>
concept StreamsWithoutStop = requires(const C& c, const Request& r, ResponseSink& s) {
  c.stream(r, s);
};
template <class C>
concept FetchesWithToken = requires(const C& c, const Request& r, std::stop_token t) {
  c.fetch(r, t);
};
static_assert(!FetchesWithoutStop<HttpClient>);
static_assert(!FetchesWithEmptyStop<HttpClient>);
static_assert(!StreamsWithoutStop<HttpClient>);
// Guards the three checks above: they would also hold if fetch were renamed or could not be called
// at all.
static_assert(FetchesWithToken<HttpClient>);

TEST_F(Client, SendsNoHeaderTheCallerDidNotAskFor) {
  LoopbackServer server;
  std::mutex mutex;
  // A multiset, so that a header sent twice shows up as two entries and fails the comparison.
  std::multiset<std::string> names;
  std::string user_agent, body;
  server.routes().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    for (const auto& [name, value] : req.headers) {
      // cpp-httplib itself adds the connection's addresses and ports to the headers under these
      // prefixes; they are not part of what the client sent.
      if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) names.insert(name);
    }
    user_agent = req.get_header_value("User-Agent");
    body = req.body;
    res.set_content("{}", "application/json");
  });
  server.start();

  Request request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.headers = {{"X-Caller", "1"}};
  request.body = bytes_of(R"({"q":1})");
  const auto r = http_client_for(NetPurpose::CloudAi).fetch(request, std::stop_token());
  ASSERT_TRUE(r) << r.error().failure.message;
  EXPECT_EQ(r->head.status, 200);
  // Locked only now that the exchange is over. Held during fetch, the lock would block the handler
  // and with it the answer.
  std::lock_guard lock(mutex);
  // The body goes out without a Content-Type, and no Accept is added either: a caller that needs
  // them must set them.
  EXPECT_EQ(names,
            (std::multiset<std::string>{"Content-Length", "Host", "User-Agent", "X-Caller"}));
  EXPECT_EQ(user_agent, "Lumivane/0.2.0");
  EXPECT_EQ(body, R"({"q":1})");
}

TEST_F(Client, RefusesHeadersThatCouldSplitTheRequest) {
  // No server is started for this one. The expected kind is refused, not unreachable, so the
  // header check has to come before the outcome of a connection.
  Request request = get_request("http://127.0.0.1:9/");
  request.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
  const auto r = http_client_for(NetPurpose::CloudAi).fetch(request, std::stop_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure.kind, core::FailureKind::refused);
  // The message must not quote the header's value, since it may hold a credential and the text is
  // meant to be shown.
  EXPECT_EQ(r.error().failure.message.find("Bearer"), std::string::npos);
}

TEST_F(Client, ProxiesFromTheEnvironmentExceptForTheLocalServer) {
  LoopbackServer proxy;
  std::mutex mutex;
  std::string proxied_target;
  // Matches everything, because a request to a proxy names the full address as its target instead
  // of a path.
  proxy.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    proxied_target = req.path;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  LoopbackServer direct;
  direct.routes().Get("/local", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  direct.start();
  ::setenv("http_proxy", proxy.url("").c_str(), 1);

  // The client is built after http_proxy is set. The host name need not resolve here, since the
  // proxy is asked for it.
  const auto cloud = http_client_for(NetPurpose::CloudAi)
                         .fetch(get_request("http://origin.test.example/x"), std::stop_token());
  ASSERT_TRUE(cloud) << cloud.error().failure.message;
  EXPECT_EQ(cloud->body_text(), "via proxy");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(proxied_target, "http://origin.test.example/x");
  }

  // The variable is still set. The proxy would answer this path as well, with "via proxy", so the
  // body tells which way the request went.
  const auto local = http_client_for(NetPurpose::LocalModelServer)
                         .fetch(get_request(direct.url("/local")), std::stop_token());
  ASSERT_TRUE(local) << local.error().failure.message;
  EXPECT_EQ(local->body_text(), "direct");
}

TEST_F(Client, VerifiesServersAgainstTheGivenAuthority) {
  const TestCa& ca = TestCa::get();
  ASSERT_TRUE(ca.ok()) << "the openssl tool could not make the test authority";
  // Given the authority, the server speaks TLS with a certificate from it.
  LoopbackServer server(ca);
  server.routes().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.start();

  auto trusting = http_client_builder_for(NetPurpose::CloudAi).ca_bundle(ca.ca_file()).build();
  ASSERT_TRUE(trusting);
  const auto ok = trusting->fetch(get_request(server.url("/secure")), std::stop_token());
  ASSERT_TRUE(ok) << ok.error().failure.message;
  EXPECT_EQ(ok->body_text(), "secure");

  // The system's authorities do not know the test authority.
  const auto unknown = http_client_for(NetPurpose::CloudAi)
                           .fetch(get_request(server.url("/secure")), std::stop_token());
  ASSERT_FALSE(unknown);
  // A certificate that fails its check counts as a failed connection, and the message names the
  // host.
  EXPECT_EQ(unknown.error().failure.kind, core::FailureKind::unreachable);
  EXPECT_EQ(unknown.error().cause, TransferError::Cause::other);
  EXPECT_TRUE(unknown.error().failure.message.starts_with("The connection to 127.0.0.1 failed: "))
      << unknown.error().failure.message;

  // A name the certificate does not carry fails too, whatever address it reaches.
  auto misnamed = http_client_builder_for(NetPurpose::CloudAi)
                      .ca_bundle(ca.ca_file())
                      .connect_to("wrong.example::127.0.0.1:" + std::to_string(server.port()))
                      .build();
  ASSERT_TRUE(misnamed);
  // The connect_to entry leads this name to the loopback server on any port, while the certificate
  // is still checked against the name in the URL. The authority is the trusted one, so only the
  // name can make this fail.
  const auto wrong = misnamed->fetch(
      get_request("https://wrong.example:" + std::to_string(server.port()) + "/secure"),
      std::stop_token());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().failure.kind, core::FailureKind::unreachable);
  EXPECT_EQ(wrong.error().cause, TransferError::Cause::other);
}

TEST(OutsideText, IsCleanedAndCutToEndASentence) {
  std::string long_text;
  // Makes 400 characters of two bytes each, 800 bytes in all. The expected cut at 600 bytes keeps
  // 300 characters, so the limit counts characters and does not split one.
  for (int i = 0; i < 400; ++i) long_text += "\u00e9";
  const struct {
    std::string raw, expected;
  } cases[] = {
      {"Service unavailable.\r\n", "Service unavailable"},
      {"bad\xff byte", "bad\ufffd byte"},
      {"two\nlines", "two lines"},
      {long_text, long_text.substr(0, 600)},  // 300 two-byte characters
  };
  // The line end and the full stop go, so the text can stand inside a longer sentence. A line
  // break within it becomes a space, and an invalid byte becomes the replacement character.
  for (const auto& c : cases) EXPECT_EQ(outside_text(c.raw), c.expected) << c.raw;
}

TEST_F(Client, FetchStopsAtItsBodyLimit) {
  LoopbackServer server;
  server.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'x'), "text/plain");
  });
  server.start();
  const HttpClient client = http_client_for(NetPurpose::CloudAi);
  const auto small = client.fetch(get_request(server.url("/big")), std::stop_token(), 100);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().failure.kind, core::FailureKind::too_large);
  // The limit is inclusive: a body of 1000 bytes passes a limit of 1000, where the limit of 100
  // above was an error and not a shortened body.
  const auto exact = client.fetch(get_request(server.url("/big")), std::stop_token(), 1000);
  ASSERT_TRUE(exact) << exact.error().failure.message;
  EXPECT_EQ(exact->body.size(), 1000u);
}

// The client library refuses a response header past its own limit (100 KiB a line); the
// user is told that, not that memory ran out.
TEST_F(Client, AnOversizedResponseHeaderIsNamedAsSuch) {
  LoopbackServer server;
  server.routes().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Huge", std::string(200 * 1024, 'h'));
    res.set_content("body", "text/plain");
  });
  server.routes().Get("/fine", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Large", std::string(60 * 1024, 'h'));
    res.set_content("body", "text/plain");
  });
  server.start();
  const HttpClient client = http_client_for(NetPurpose::CloudAi);
  const auto huge = client.fetch(get_request(server.url("/huge")), std::stop_token());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().failure.kind, core::FailureKind::unreachable);
  EXPECT_EQ(huge.error().failure.message,
            "The connection to 127.0.0.1 failed: its response header is too large.");
  // The same client is used again after its failure, and a header of 60 KiB, below the limit,
  // comes through.
  const auto fine = client.fetch(get_request(server.url("/fine")), std::stop_token());
  ASSERT_TRUE(fine) << fine.error().failure.message;
  EXPECT_EQ(fine->body_text(), "body");
}

}  // namespace
}  // namespace lumivane::core::net
