/*
 * Serves image bodies over a loopback WebSocket from one io_context run by a single thread.
 * `accept` makes a Connection for an incoming socket, which checks the HTTP request, upgrades it,
 * passes the target to the handler and then writes a status message and the body piece by piece.
 * Pending asynchronous operations own the connection, so it ends when none is left. The handler's
 * answer may come from another thread, and the shared Gate decides whether it can still be posted
 * to the socket's thread. Shutdown closes that gate before it stops and joins the thread.
 */
#include "app/scheme/body_socket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "app/scheme/scheme_response.h"
#include "core/ai/sign_in/pkce.h"
#include "core/runtime/random_id.h"
#include "core/workspace/system_random.h"
#include "protocol/json/writer.h"
#include "protocol/text/form_query.h"

namespace lumivane::app {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Covers reading the request and, since only an accepted request lifts it, also the writing of a
// refusal.
constexpr auto kRequestDeadline = std::chrono::seconds(5);
constexpr std::uint32_t kRequestHeaderLimit = 8 * 1024;
constexpr std::size_t kIncomingLimit = 4 * 1024;
constexpr std::string_view kRoute = "/volume";

// The first message of a connection: the status, and the body's length or the refusal's line.
std::string status_message(const SchemeResponse& response) {
  json::Writer out;
  out.begin_object();
  out.key("status");
  out.u64(response.status);
  if (response.status == 200) {
    out.key("length");
    out.u64(response.body.size());
  } else {
    out.key("text");
    out.string({reinterpret_cast<const char*>(response.body.data()), response.body.size()});
  }
  out.end_object();
  return out.take();
}

}  // namespace

// What the connections share with the socket: a responder called after the socket has gone
// finds `io` null and drops its body.
struct Gate {
  // A responder holds this from its null check until its post is queued, so the io_context cannot
  // go away between the two.
  std::mutex mutex;
  net::io_context* io = nullptr;
};

struct BodySocket::Running {
  std::atomic<std::size_t> connections = 0;  // before `io`, whose end ends the connections
  net::io_context io;
  // Declared after `io`, so it is destroyed first, while the context it belongs to still exists.
  tcp::acceptor acceptor{io};
  std::string origin;
  std::string token;
  Handler handler;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::thread thread;

  void accept();
};

namespace {

// Kept alive by the shared pointer captured in each pending operation; when the last one ends
// without starting another, the connection is destroyed and its socket closed. Its handlers run on
// the socket's one thread, so its members need no lock.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, BodySocket::Running& running)
      : ws_(std::move(socket)), running_(running) {
    // Counted from construction to destruction, so a connection takes up a place while its request
    // is still being read and until its last handler has gone.
    running_.connections += 1;
  }
  ~Connection() { running_.connections -= 1; }

  void start() {
    parser_.header_limit(kRequestHeaderLimit);
    // An upgrade request has no body, so one that announces a body fails the read.
    parser_.body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(kRequestDeadline);
    http::async_read(beast::get_lowest_layer(ws_), buffer_, parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       // On a failed or late read nothing is answered: the handler was the last
                       // owner, and its end closes the socket.
                       if (!error) self->on_request();
                     });
  }

 private:
  // The target of an acceptable request, its token taken out; none for any other.
  std::optional<text::SchemeTarget> acceptable(const http::request<http::empty_body>& request) {
    if (!websocket::is_upgrade(request) || request.method() != http::verb::get) return std::nullopt;
    const auto origin = request[http::field::origin];
    if (std::string_view(origin.data(), origin.size()) != running_.origin) return std::nullopt;
    const std::string_view target(request.target().data(), request.target().size());
    const std::size_t mark = target.find('?');
    // Without a '?' the substr call yields the whole target, so a bare "/volume" passes the first
    // test and needs the second one to be turned away.
    if (target.substr(0, mark) != kRoute || mark == std::string_view::npos) return std::nullopt;
    text::QueryPairs pairs = text::parse_query_pairs(target.substr(mark + 1));
    const auto token = text::query_value(pairs, "token");
    if (!token || !core::ai::constant_time_equal(*token, running_.token)) return std::nullopt;
    // The handler gets the query without the token: "/volume?a=1&token=xyz" is passed on as path
    // "/volume" with query "a=1".
    std::erase_if(pairs, [](const auto& pair) { return pair.first == "token"; });
    return text::SchemeTarget{std::string(kRoute), text::form_encode(pairs)};
  }

  void on_request() {
    auto target = acceptable(parser_.get());
    if (!target) return refuse();
    // The WebSocket stream brings its own timeouts. Left in place, the request deadline would cut
    // off a body still being sent after five seconds.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Sends each piece as a single frame instead of splitting it to fit the stream's write buffer.
    ws_.auto_fragment(false);
    ws_.read_message_max(kIncomingLimit);  // the page sends nothing; a larger message ends it
    ws_.async_accept(parser_.get(), [self = shared_from_this(), target = std::move(*target)](
                                        beast::error_code error) mutable {
      if (error) return;
      // The read is started before the request is handed on, so it already holds the connection
      // while the answer is being prepared; the responder itself holds only a weak pointer.
      self->watch();
      self->ask(std::move(target));
    });
  }

  // A read stays open while the connection lives: it holds the connection until the page
  // closes it or goes, and takes the page's close frame after ours.
  void watch() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return;
      self->incoming_.clear();
      self->watch();
    });
  }

  void refuse() {
    // Shared with the write's handler, because async_write only refers to the message and needs it
    // to live until the write is done. The 11 stands for HTTP/1.1.
    auto answer = std::make_shared<http::response<http::string_body>>(http::status::forbidden, 11);
    answer->set(http::field::content_type, std::string(kTextContentType));
    answer->body() = "Only the Lumivane page may use this socket.";
    answer->prepare_payload();
    answer->keep_alive(false);
    http::async_write(beast::get_lowest_layer(ws_), *answer,
                      [self = shared_from_this(), answer](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        // Ends only the sending side, after the answer is written; the socket
                        // itself closes when this handler lets go of the connection.
                        beast::get_lowest_layer(self->ws_).socket().shutdown(
                            tcp::socket::shutdown_send, ignored);
                      });
  }

  void ask(text::SchemeTarget target) {
    // The answer comes on a request thread; it is sent from the socket's own.
    // It holds the connection weakly: a page gone before its body drops the body.
    std::weak_ptr<Gate> gate = running_.gate;
    std::weak_ptr<Connection> weak = shared_from_this();
    // Two checks cover the shutdown: the weak gate fails once Running is destroyed, and a null
    // `io` tells that the destructor has begun. The weak connection is locked later, on the
    // socket's thread, so `send` does not run beside the connection's other handlers.
    running_.handler(std::move(target), [weak, gate](SchemeResponse response) {
      const auto open = gate.lock();
      if (!open) return;
      std::lock_guard lock(open->mutex);
      if (open->io == nullptr) return;
      // Held by pointer so that the body, which may be large, is moved along and not copied with
      // the posted handler.
      auto held = std::make_shared<SchemeResponse>(std::move(response));
      net::post(*open->io, [weak, held]() {
        if (auto self = weak.lock()) self->send(std::move(*held));
      });
    });
  }

  void send(SchemeResponse response) {
    // Both the response and the status text are kept as members, because the writes only refer to
    // their bytes and finish after this function has returned.
    response_ = std::move(response);
    status_ = status_message(response_);
    ws_.text(true);
    ws_.async_write(net::buffer(status_), [self = shared_from_this()](beast::error_code error,
                                                                      std::size_t) {
      if (error) return;
      // A refusal's text has already gone out inside the status message, so no binary message
      // follows.
      if (self->response_.status != 200) return self->close();
      self->ws_.binary(true);
      self->send_piece();
    });
  }

  void send_piece() {
    const std::size_t size = response_.body.size();
    // Each write starts when the one before has completed, as the stream allows one at a time. A
    // body of 2.5 MiB goes out as 1, 1 and 0.5 MiB, after which `sent_` equals the size and the
    // socket closes; an empty body closes right after its status.
    if (sent_ == size) return close();
    const std::size_t piece = std::min(kBodySocketPiece, size - sent_);
    ws_.async_write(net::buffer(response_.body.data() + sent_, piece),
                    [self = shared_from_this(), piece](beast::error_code error, std::size_t) {
                      if (error) return;
                      self->sent_ += piece;
                      self->send_piece();
                    });
  }

  void close() {
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  BodySocket::Running& running_;
  beast::flat_buffer buffer_;
  beast::flat_buffer incoming_;
  http::request_parser<http::empty_body> parser_;
  SchemeResponse response_;
  std::string status_;
  std::size_t sent_ = 0;
};

}  // namespace

void BodySocket::Running::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    // The acceptor was closed or cancelled, so the chain of accepts ends here.
    if (error == net::error::operation_aborted) return;
    // With 16 connections counted, the next socket is not given to a Connection and closes when
    // this handler returns.
    if (!error && connections < kBodySocketConnections) {
      std::make_shared<Connection>(std::move(socket), *this)->start();
    }
    // Waits for the next socket also after a failed accept or a full house, so neither ends the
    // listening.
    accept();
  });
}

std::expected<std::unique_ptr<BodySocket>, std::string> BodySocket::start(std::string origin,
                                                                          Handler handler) {
  std::array<std::uint8_t, 32> secret{};
  if (!core::runtime::fill_random_bytes(secret)) {
    return std::unexpected(std::string("The system gave no random bytes for the socket's token."));
  }
  auto running = std::make_unique<Running>();
  running->origin = std::move(origin);
  running->token = core::workspace::lower_hex(secret);
  running->handler = std::move(handler);
  beast::error_code error;
  // Port 0 lets the system choose; the chosen port is read back below for the address.
  const tcp::endpoint loopback(net::ip::address_v4::loopback(), 0);
  running->acceptor.open(loopback.protocol(), error);
  // Each step runs only if those before it succeeded, so `error` still holds the first failure
  // when it is reported.
  if (!error) running->acceptor.bind(loopback, error);
  if (!error) running->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("The body socket could not listen: " + error.message());
  running->gate->io = &running->io;
  // Queued before the thread starts: run() returns as soon as it has no work, and the thread would
  // end at once.
  running->accept();
  // The thread uses the plain pointer while ownership moves into the BodySocket. That works
  // because Running stays at the same heap address and the destructor joins the thread before
  // freeing it.
  Running* loop = running.get();
  running->thread = std::thread([loop]() { loop->io.run(); });
  const std::string address =
      "ws://127.0.0.1:" + std::to_string(running->acceptor.local_endpoint().port());
  return std::unique_ptr<BodySocket>(new BodySocket(std::move(running), address));
}

BodySocket::BodySocket(std::unique_ptr<Running> running, std::string address)
    : running_(std::move(running)), address_(std::move(address)) {}

const std::string& BodySocket::token() const { return running_->token; }

BodySocket::~BodySocket() {
  {
    // First step of the shutdown: from here on no responder can post. The lock is released before
    // the join, because a handler that answers at once takes this mutex on the very thread being
    // joined.
    std::lock_guard lock(running_->gate->mutex);
    running_->gate->io = nullptr;
  }
  running_->io.stop();
  running_->thread.join();
  // The io_context's end destroys the connections still waiting in it.
}

}  // namespace lumivane::app
