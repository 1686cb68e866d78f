/*
 * Runs a BodySocket on loopback against a real WebSocket client and checks what each side
 * receives. Served stores the target and the responder of each request, so a test decides when the
 * answer is given. After the handshake the socket asks the handler; once the responder is called,
 * the client reads one text message with the status, then for a body its binary pieces, then the
 * close. Handler and test run on different threads and meet through Served's mutex, promise and
 * condition variable.
 */
#include "app/scheme/body_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/scheme/scheme_response.h"

namespace lumivane::app {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view kOrigin = "lumivane-app://localhost";

// The socket with a handler that records each target and keeps its responder for the test.
struct Served {
  // Guards targets and responders, which the handler fills while the test thread may be waiting
  // for them.
  std::mutex mutex;
  std::condition_variable asked_again;
  std::vector<text::SchemeTarget> targets;
  std::vector<SchemeResponder> responders;
  // Fulfilled by the first request only. A promise gives out its future once, so answer() can be
  // called once per Served; a later request is awaited through asked_again.
  std::promise<void> asked;
  // Declared last and so destroyed first, before the members its handler uses.
  std::unique_ptr<BodySocket> socket;

  Served() {
    auto started = BodySocket::start(std::string(kOrigin), [this](text::SchemeTarget target,
                                                                  SchemeResponder respond) {
      std::lock_guard lock(mutex);
      targets.push_back(std::move(target));
      responders.push_back(std::move(respond));
      // A second set_value would throw, and one test makes two requests.
      if (responders.size() == 1) asked.set_value();
      asked_again.notify_all();
    });
    // The text after << is evaluated only when the check fails, so error() is not read from a
    // start that succeeded.
    EXPECT_TRUE(started.has_value()) << started.error();
    socket = std::move(*started);
  }

  // Answers the first request from a thread of its own, as the scheme's pools do.
  void answer(SchemeResponse response) {
    // Without this wait the list of responders could still be empty when front() is called.
    asked.get_future().wait();
    std::thread([this, response = std::move(response)]() mutable {
      SchemeResponder respond;
      {
        std::lock_guard lock(mutex);
        // The responder is moved out and called after the lock is released, so the handler is not
        // blocked meanwhile. Its emptied entry stays in the list, which keeps the count of
        // requests right.
        respond = std::move(responders.front());
      }
      respond(std::move(response));
    }).join();
  }

  unsigned short port() const {
    const std::string& address = socket->address();
    return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
  }
};

struct Client {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::error_code error;

  Client(unsigned short port, const std::string& target, std::optional<std::string> origin) {
    ws.next_layer().connect({net::ip::address_v4::loopback(), port});
    // The decorator changes the upgrade request, so it must be set before the handshake. With no
    // origin given, the header is not sent at all.
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (origin) request.set(http::field::origin, *origin);
    }));
    // A refusal is an expected result here, so it is kept in error and not thrown. A failed
    // connect above does throw.
    ws.handshake("127.0.0.1", target, error);
  }

  std::string read_text() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_TRUE(ws.got_text());
    return beast::buffers_to_string(buffer.data());
  }
};

std::string volume_target(const BodySocket& socket, std::string_view query) {
  // The token comes last: "series=x&phase=0" becomes "/volume?series=x&phase=0&token=" and the
  // token.
  return "/volume?" + std::string(query) + "&token=" + socket.token();
}

TEST(BodySocket, CarriesABodyInPiecesAfterItsStatusAndClosesNormally) {
  Served served;
  EXPECT_TRUE(served.socket->address().starts_with("ws://127.0.0.1:"));
  EXPECT_EQ(served.socket->token().size(), 64u);
  Client client(served.port(), volume_target(*served.socket, "series=s%201&phase=0"),
                std::string(kOrigin));
  ASSERT_FALSE(client.error) << client.error.message();

  // Two full pieces and a short one, so the last piece's own size is tested too.
  constexpr std::size_t kSize = 2 * kBodySocketPiece + 12345;
  core::files::ByteBuffer body(kSize);
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so misplaced blocks show.
  // Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight bits.
  for (std::size_t i = 0; i < kSize; ++i) body.data()[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  // Copied now, because the next line moves the body away.
  const std::string expected(reinterpret_cast<const char*>(body.data()), kSize);
  served.answer(build_scheme_response(200, "application/octet-stream", std::move(body)));

  EXPECT_EQ(client.read_text(), "{\"status\":200,\"length\":" + std::to_string(kSize) + "}");
  std::string received;
  std::vector<std::size_t> pieces;
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code error;
    client.ws.read(buffer, error);
    // No message marks the end of the body; the close does, and the read reports it as an error.
    if (error) {
      EXPECT_EQ(error, websocket::error::closed);
      break;
    }
    EXPECT_TRUE(client.ws.got_binary());
    // One read returns one whole message, so these sizes are those of the pieces as sent.
    pieces.push_back(buffer.size());
    received += beast::buffers_to_string(buffer.data());
  }
  EXPECT_EQ(client.ws.reason().code, websocket::close_code::normal);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{kBodySocketPiece, kBodySocketPiece, 12345}));
  // A plain comparison, so that a failure does not print both bodies.
  EXPECT_TRUE(received == expected);
  // The router gets the scheme's target: the route, and the query without the token.
  ASSERT_EQ(served.targets.size(), 1u);
  EXPECT_EQ(served.targets[0].path, "/volume");
  // The query is decoded and written anew: "%20" arrives as "+".
  EXPECT_EQ(served.targets[0].query, "series=s+1&phase=0");
}

TEST(BodySocket, ARefusalIsItsStatusAndLine) {
  Served served;
  Client client(served.port(), volume_target(*served.socket, "series=x&phase=0"),
                std::string(kOrigin));
  ASSERT_FALSE(client.error) << client.error.message();
  served.answer(respond_text(404, "No such series."));
  EXPECT_EQ(client.read_text(), "{\"status\":404,\"text\":\"No such series.\"}");
  beast::flat_buffer rest;
  beast::error_code error;
  // After a refusal no binary message follows; the next read meets the close.
  client.ws.read(rest, error);
  EXPECT_EQ(error, websocket::error::closed);
}

TEST(BodySocket, RefusesAnyoneButThePageWithItsToken) {
  Served served;
  const std::string token = served.socket->token();
  std::string wrong = token;
  // Changes one character to one that surely differs and keeps the length.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // The origin rows carry the right token and the token rows the right origin, so each check has
  // to refuse by itself.
  const struct {
    const char* name;
    std::string target;
    std::optional<std::string> origin;
  } cases[] = {
      {"no origin", "/volume?series=x&token=" + token, std::nullopt},
      {"another origin", "/volume?series=x&token=" + token, "http://example.com"},
      {"the origin's prefix", "/volume?series=x&token=" + token, "lumivane-app://localhost.example.com"},
      {"no token", "/volume?series=x", std::string(kOrigin)},
      {"a wrong token", "/volume?series=x&token=" + wrong, std::string(kOrigin)},
      {"the token cut short", "/volume?series=x&token=" + token.substr(1), std::string(kOrigin)},
      {"another route", "/thumb?series=x&token=" + token, std::string(kOrigin)},
      {"no query", "/volume", std::string(kOrigin)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(served.port(), c.target, c.origin);
    EXPECT_EQ(client.error, websocket::error::upgrade_declined);
  }
  // A plain request shows the refusal's status (this Beast's client keeps no response it
  // declines), and is refused the same way without the upgrade.
  net::io_context io;
  tcp::socket plain(io);
  plain.connect({net::ip::address_v4::loopback(), served.port()});
  // Token and origin are right here; only the upgrade headers are absent. The 11 means HTTP/1.1.
  http::request<http::empty_body> get(http::verb::get, "/volume?series=x&token=" + token, 11);
  get.set(http::field::host, "127.0.0.1");
  get.set(http::field::origin, std::string(kOrigin));
  http::write(plain, get);
  beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(plain, buffer, answer);
  EXPECT_EQ(answer.result(), http::status::forbidden);
  // None of the refused requests may have reached the handler.
  std::lock_guard lock(served.mutex);
  EXPECT_TRUE(served.targets.empty());
}

TEST(BodySocket, ABodyAnsweredAfterThePageOrTheSocketHasGoneIsDropped) {
  Served served;
  {
    Client client(served.port(), volume_target(*served.socket, "series=x&phase=0"),
                  std::string(kOrigin));
    ASSERT_FALSE(client.error);
    // Closes the TCP connection without a WebSocket close, as when a page simply vanishes.
    client.ws.next_layer().close();  // the page goes while its volume is built
  }
  served.answer(build_scheme_response(200, "application/octet-stream", core::files::ByteBuffer(100)));
  // The socket still serves the next page.
  {
    Client client(served.port(), volume_target(*served.socket, "series=y&phase=0"),
                  std::string(kOrigin));
    ASSERT_FALSE(client.error) << client.error.message();
  }
  // And a body answered once the socket has ended goes nowhere. (The socket asks the router
  // once its side of the handshake is done, which can be after the client's.)
  SchemeResponder late;
  {
    std::unique_lock lock(served.mutex);
    ASSERT_TRUE(served.asked_again.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return served.responders.size() == 2; }));
    // Index 1 is the second page, because the first page's emptied responder still holds index 0.
    late = std::move(served.responders[1]);
  }
  served.socket.reset();
  // There is nothing left to read an answer from; the responder must only be callable after its
  // socket has been destroyed.
  late(build_scheme_response(200, "application/octet-stream", core::files::ByteBuffer(100)));
}

}  // namespace
}  // namespace lumivane::app
