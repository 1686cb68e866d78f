/*
 * Streams audio to the speech service over a WebSocket and hands its answers back as events, with
 * one thread and one private I/O loop a stream. Audio crosses to that thread through a channel
 * whose bell posts drain_audio, which fills a pending queue and wakes the writer, stream_on;
 * read_loop parses what arrives and sends events the other way. Both coroutines share a
 * StreamState without a lock, because its sockets, queue and flags are worked on in the stream's
 * thread. The flags decide whether an ending is still reported, and by whom. Releasing the event
 * sender is what tells the receiver that the stream is over.
 */
#include "core/voice/speech_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "core/net/policy.h"
#include "core/net/tls.h"
#include "core/net/url.h"
#include "core/runtime/environment.h"
#include "core/runtime/task.h"
#include "core/voice/failure_text.h"
#include "protocol/json/json.h"
#include "protocol/text/form_query.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::voice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The key terms are the same for every model, and the connect time-out keeps its default.
// provider_params stays unset for other providers, so build_listen_url leaves that setting out of
// their query.
SpeechStreamConfig build_voice_session_config(std::string model,
                                              std::vector<std::string> fallbacks) {
  SpeechStreamConfig config;
  config.model = std::move(model);
  config.fallbacks = std::move(fallbacks);
  config.keyterms = {"Lumivane",   "MPR",  "mediastinal", "axial",    "sagittal",     "coronal",
                     "Hounsfield", "cine", "nodule",      "effusion", "pneumothorax", "radiograph"};
  // The prefix counts 7 characters with its slash: "soniox/x" gets the tuning, a bare "soniox"
  // does not.
  if (config.model.size() >= 7 && config.model.compare(0, 7, "soniox/") == 0) {
    config.provider_params = build_soniox_params();
  }
  return config;
}

std::string build_soniox_params() {
  return R"({"endpoint_sensitivity":0.3,"endpoint_latency_adjustment_level":2,)"
         R"("max_endpoint_delay_ms":1200})";
}

namespace {
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}
}  // namespace

std::string build_listen_url(std::string_view base_url, const SpeechStreamConfig& config) {
  std::string base(base_url);
  // Swapping just the first four letters keeps the "s" of a secure scheme: "https" becomes "wss"
  // and "http" becomes "ws". A base that already starts with "ws" passes unchanged.
  if (base.size() >= 4 && base.compare(0, 4, "http") == 0) base.replace(0, 4, "ws");
  text::QueryPairs pairs;
  pairs.emplace_back("model", config.model);
  if (!config.fallbacks.empty()) pairs.emplace_back("fallbacks", joined(config.fallbacks));
  // These three settings promise 16-bit linear samples at 16 kHz on one channel. Nothing here
  // converts audio, so the chunks handed to send_stream_audio must already have that form.
  pairs.emplace_back("encoding", "linear16");
  pairs.emplace_back("sample_rate", "16000");
  pairs.emplace_back("channels", "1");
  if (!config.keyterms.empty()) pairs.emplace_back("keyterms", joined(config.keyterms));
  if (config.provider_params && *config.provider_params != "{}") {
    pairs.emplace_back("provider_params", *config.provider_params);
  }
  return base + "/v1/listen?" + text::form_encode(pairs);
}

// Absent or wrongly typed fields do not reject a message: {"type":"transcript"} becomes a
// Transcript with empty text that is not final. An unknown type is passed on as Other with its
// name.
std::optional<SpeechStreamEvent> parse_speech_message(std::string_view message) {
  const auto value = json::parse(message);
  if (!value || value->kind() != json::Value::Kind::object) return std::nullopt;
  const json::Object& object = value->as_object();
  const auto text_of = [&](std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->kind() == json::Value::Kind::string ? v->as_string() : std::string();
  };
  const auto flag_of = [&](std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->kind() == json::Value::Kind::boolean && v->as_bool();
  };
  const json::Value* type = object.find("type");
  if (!type || type->kind() != json::Value::Kind::string) return std::nullopt;
  if (type->as_string() == "transcript") {
    return stream_event::Transcript{text_of("text"), flag_of("is_final")};
  }
  if (type->as_string() == "error") {
    return stream_event::Error{text_of("code"), text_of("message"), flag_of("recoverable")};
  }
  return stream_event::Other{type->as_string()};
}

void send_stream_audio(const Sender<StreamInput>& audio, std::string pcm) {
  audio.send(StreamAudio{std::move(pcm)});
}

// The stop queues behind the audio already sent, so on an open connection those chunks are still
// written before the close. The caller's sender is empty afterwards, hence the reference.
void finish_speech_stream(Sender<StreamInput>& audio) {
  audio.send(StreamStop{});
  audio.reset();
}

namespace {

// 1 MiB. A larger service message makes the read fail, which read_loop reports as a close with
// 1006.
constexpr std::size_t kMaxMessageBytes = 1u << 20;
constexpr auto kCloseDrain = std::chrono::seconds(1);

// Where a listen URL points.
struct SocketTarget {
  bool secure = false;
  std::string host;  // without IPv6 brackets
  bool ip = false;
  std::string port;
  std::string host_header;
  std::string target;  // path and query
};

// Checks label by label: 1 to 63 characters each, no hyphen at either end, underscores allowed,
// 253 characters in all. The loop runs one step past the last character so that the final label is
// checked like the others.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // An empty label passes only at the very end, as the root dot: "a.b." is accepted, "a..b"
      // and "." are not. Past this line the label is not empty, so host[i - 1] exists.
      if (label == 0 || label > 63) return i == host.size() && label == 0 && i > 0 ? true : false;
      if (host[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = host[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c == '-' && label > 0) || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

std::expected<SocketTarget, std::string> socket_target(const std::string& url) {
  const auto parsed = net::parse_url(url);
  const std::size_t scheme_end = url.find("://");
  if (!parsed || scheme_end == std::string::npos)
    return std::unexpected(std::string("invalid URL"));
  SocketTarget target;
  if (parsed->scheme == "wss") {
    target.secure = true;
  } else if (parsed->scheme != "ws") {
    return std::unexpected(std::string("not a WebSocket URL"));
  }
  if (parsed->host.empty()) return std::unexpected(std::string("no host"));
  target.host = parsed->host;
  if (target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  target.ip = parsed->host_kind == net::HostKind::ipv4 || parsed->host_kind == net::HostKind::ipv6;
  // The token and the audio in clear only to this computer.
  if (!target.secure && !net::is_loopback(*parsed)) {
    return std::unexpected(std::string("plain ws is only allowed on this computer"));
  }
  target.port = std::to_string(parsed->port ? *parsed->port : (target.secure ? 443 : 80));
  // The header names a port only when the URL gave one; the default 443 or 80 stays implied.
  target.host_header = parsed->port ? parsed->host + ":" + target.port : parsed->host;
  // The search starts after "://", whose slashes would otherwise be taken for the path.
  const std::size_t path = url.find_first_of("/?#", scheme_end + 3);
  target.target = path == std::string::npos ? "/" : url.substr(path);
  if (const std::size_t hash = target.target.find('#'); hash != std::string::npos) {
    target.target.resize(hash);
  }
  if (target.target.empty() || target.target.front() == '?') target.target.insert(0, "/");
  return target;
}

// Control characters are refused because the value goes into a request header, where a line break
// in the token would start a new header. run_voice_socket cuts the token out again after the 8
// characters of "bearer, ", so the two must change together.
std::expected<std::string, std::string> subprotocol_header(const std::string& token) {
  std::string value = "bearer, " + token;
  // Read as unsigned, bytes from 0x80 up are not mistaken for negative values below 0x20.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return std::unexpected(std::string("the token cannot be sent as a subprotocol"));
    }
  }
  return value;
}

// The TLS context of voice connections: the shared one, or one that trusts only the
// authorities of LUMIVANE_DEV_VOICE_CA when a test names them.
std::expected<SSL_CTX*, std::string> voice_tls_context() {
  // Built at the first secure connection and kept for the whole process, a failure included: a
  // later change of the variable has no effect.
  static const std::expected<SSL_CTX*, std::string> context =
      []() -> std::expected<SSL_CTX*, std::string> {
    const auto ca = runtime::environment_variable("LUMIVANE_DEV_VOICE_CA");
    if (ca && !ca->empty()) return net::tls_config_trusting(*ca);
    return net::shared_tls_config();
  }();
  return context;
}

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Everything one streaming task owns; lives on its I/O thread.
struct StreamState {
  StreamState(std::shared_ptr<asio::io_context> io_in, std::function<void(StreamStep)> at_step_in)
      : io(std::move(io_in)),
        wake(*io),
        deadline(*io),
        resolver(*io),
        at_step(std::move(at_step_in)) {}

  std::shared_ptr<asio::io_context> io;  // first, so that it goes last
  // Declared before the secure socket, which uses it, so that it is destroyed after that socket.
  std::optional<asio::ssl::context> tls;
  // One of the two sockets is set, according to the URL's scheme; both stay null if the stream
  // fails before it gets that far.
  std::unique_ptr<PlainSocket> plain;
  std::unique_ptr<SecureSocket> secure;
  asio::steady_timer wake;      // cancelled whenever there is something for the writer
  asio::steady_timer deadline;  // the connect time-out, then the close drain
  tcp::resolver resolver;
  Receiver<StreamInput> audio;
  Sender<SpeechStreamEvent> events;
  std::deque<StreamInput> pending;
  bool stopping = false;     // Stop taken, or the audio queue ended
  bool reader_done = false;  // the reader sent its Closed or the stream ended
  bool closing = false;      // the session asked to close: later messages are dropped
  bool connected = false;
  bool timed_out = false;
  std::function<void(StreamStep)> at_step;

  void step(StreamStep reached) const {
    if (at_step) at_step(reached);
  }

  // Closes the TCP socket under any TLS and WebSocket layers, without a closing handshake.
  // Operations still waiting on it complete with an error, which is how the coroutines get to
  // their end. Calling it again does no harm.
  void close_socket() {
    beast::error_code ignored;
    if (plain) beast::get_lowest_layer(*plain).socket().close(ignored);
    if (secure) beast::get_lowest_layer(*secure).socket().close(ignored);
  }

  // Takes what the session queued; runs on the I/O thread.
  void drain_audio() {
    // Reading ends at the stop, so pending holds nothing but StreamAudio; the writer's std::get
    // relies on that.
    StreamInput item;
    for (;;) {
      const auto status = audio.try_receive(item);
      if (status == Receiver<StreamInput>::Status::item) {
        if (std::holds_alternative<StreamStop>(item)) {
          stopping = true;
          break;
        }
        pending.push_back(std::move(item));
        continue;
      }
      // A sender dropped without a stop counts as one.
      if (status == Receiver<StreamInput>::Status::ended) stopping = true;
      break;
    }
    if (stopping && !connected) {
      // Stop while connecting abandons the opening, without events.
      deadline.cancel();
      resolver.cancel();
      close_socket();
    }
    // Wakes the writer even if nothing was taken. If it is busy writing there is no wait to
    // cancel, and it looks at the queue and the flags again before it next waits.
    wake.cancel();
  }
};

// Runs beside the writer on the same socket, which Beast allows for one read and one write at a
// time. Holding the shared state keeps the socket behind the reference alive.
template <class Socket>
asio::awaitable<void> read_loop(std::shared_ptr<StreamState> state, Socket& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // A close frame with a code is passed on with that code and reason; a lost connection, or a
    // close without a code, is reported as 1006. Once closing is set the end was asked for or
    // already reported, so nothing is sent.
    if (ec) {
      if (!state->closing) {
        if (ec == websocket::error::closed && ws.reason().code != websocket::close_code::none) {
          state->events.send(stream_event::Closed{static_cast<std::uint16_t>(ws.reason().code),
                                                  std::string(ws.reason().reason.c_str())});
        } else {
          state->events.send(stream_event::Closed{1006, ""});
        }
      }
      break;
    }
    if (!state->closing) {
      state->step(StreamStep::message);
      std::string message = beast::buffers_to_string(buffer.data());
      // Beast checks the UTF-8 of text messages but not of binary ones, so those are cleaned
      // before parsing.
      if (!ws.got_text()) message = text::clean_utf8(message);
      if (auto event = parse_speech_message(message)) state->events.send(std::move(*event));
    }
    // async_read appends to the buffer; without this the next message would be parsed together
    // with this one.
    buffer.consume(buffer.size());
  }
  // Set before the wake, so that the writer finds it when it resumes.
  state->reader_done = true;
  state->wake.cancel();
}

// The Error says why and the Closed, without a code, marks the end: no WebSocket close took place.
void send_connection_failed(const Sender<SpeechStreamEvent>& events) {
  events.send(stream_event::Error{"connection_failed", "websocket connection failed", false});
  events.send(stream_event::Closed{std::nullopt, ""});
}

// A coroutine's escaped exception leaves the I/O loop's run and so reaches the thread's end
// (`asio::detached` would drop it and leave the stream without an end).
void rethrow_escaped(std::exception_ptr escaped) {
  if (escaped) std::rethrow_exception(escaped);
}

// Opens the listening connection: the look-up, TCP without Nagle, TLS for "wss" and the
// handshake offering the two subprotocols; a failure carries its text.
template <class Socket>
asio::awaitable<std::expected<void, std::string>> run_voice_socket(StreamState& state, Socket& ws,
                                                                   const SocketTarget& target,
                                                                   const std::string& protocols) {
  beast::error_code ec;
  const auto endpoints = co_await state.resolver.async_resolve(
      target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(ec.message());
  co_await beast::get_lowest_layer(ws).async_connect(endpoints,
                                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(ec.message());
  // Audio goes out in small chunks, which Nagle's algorithm could hold back while earlier data
  // waits for its acknowledgement.
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(ec.message());
  if constexpr (std::is_same_v<Socket, SecureSocket>) {
    SSL* ssl = ws.next_layer().native_handle();
    if (!target.ip && !is_dns_name(target.host))
      co_return std::unexpected(std::string("invalid dns name"));
    // Server name indication carries host names, not IP addresses, so it is left out for the
    // latter.
    if (!target.ip) SSL_set_tlsext_host_name(ssl, target.host.c_str());
    // Sets the identity that certificate verification compares with, as an address or as a name.
    // It must be in place before the TLS handshake.
    const int named = target.ip
                          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str())
                          : SSL_set1_host(ssl, target.host.c_str());
    if (named != 1) co_return std::unexpected(std::string("invalid dns name"));
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
  }
  // The decorator edits the upgrade request, so it has to be set before async_handshake. It
  // captures the protocols by value because the socket keeps it.
  ws.set_option(websocket::stream_base::decorator([protocols](websocket::request_type& request) {
    request.erase(http::field::user_agent);
    request.set(http::field::sec_websocket_protocol, protocols);
  }));
  ws.read_message_max(kMaxMessageBytes);
  websocket::response_type response;
  co_await ws.async_handshake(response, target.host_header, target.target,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(ec.message());
  // Exactly one of the two offered subprotocols: "bearer" or the token itself.
  const auto chosen = response.find(http::field::sec_websocket_protocol);
  const std::string token = protocols.substr(8);
  const std::string picked = chosen == response.end()
                                 ? std::string()
                                 : std::string(chosen->value().data(), chosen->value().size());
  // The answer must match exactly: for "bearer, abc" either "bearer" or "abc" is accepted, but not
  // both together and not a missing header.
  if (chosen == response.end() || (picked != "bearer" && picked != token)) {
    co_return std::unexpected(std::string("the server chose no offered subprotocol"));
  }
  // Audio chunks go out as binary messages; Beast would send text by default.
  ws.binary(true);
  co_return std::expected<void, std::string>{};
}

// The writer, which also owns the connection's course: opening, sending, then closing. It starts
// read_loop once the socket is open and outlasts it in an orderly close.
template <class Socket>
asio::awaitable<void> stream_on(std::shared_ptr<StreamState> state, Socket& ws, SocketTarget target,
                                std::string protocols) {
  auto opened = co_await run_voice_socket(*state, ws, target, protocols);
  // A stop or the time-out closes the socket under the opening, which then returns an error; this
  // test comes first so that the error is not reported as a failed connection.
  if (state->stopping || state->timed_out) co_return;  // abandoned, or already reported
  state->deadline.cancel();
  state->connected = true;
  if (!opened) {
    send_connection_failed(state->events);
    co_return;
  }
  state->step(StreamStep::opened);
  asio::co_spawn(*state->io, read_loop(state, ws), rethrow_escaped);
  // Held-back audio first, in order; a failed send drops the rest.
  bool flushing = true;
  for (;;) {
    if (state->reader_done) co_return;
    if (!state->pending.empty()) {
      // Moved into the coroutine's own frame, because async_write needs the bytes to stay in place
      // until it completes while drain_audio may append to the queue.
      StreamInput item = std::move(state->pending.front());
      state->pending.pop_front();
      beast::error_code ec;
      const std::string& pcm = std::get<StreamAudio>(item).pcm;
      co_await ws.async_write(asio::buffer(pcm), asio::redirect_error(asio::use_awaitable, ec));
      // A failure among the held-back chunks sends no event from here; the reader, already
      // running, reports the connection's end.
      if (ec && flushing) {
        state->pending.clear();
      } else if (ec) {
        // The reader may have reported the end while this write was waiting. Setting closing next
        // keeps it from adding a second Closed when the socket is shut.
        if (!state->reader_done) state->events.send(stream_event::Closed{1006, ""});
        state->closing = true;
        state->close_socket();
        co_return;
      }
      continue;
    }
    flushing = false;
    // Tested only with the queue empty, so all audio queued before the stop is written first.
    if (state->stopping) break;
    // The timer never expires by itself; it serves as a signal that drain_audio or the reader
    // gives by cancelling it.
    state->wake.expires_at(asio::steady_timer::time_point::max());
    beast::error_code ignored;
    co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Closing: 1000, then whatever the service still sends is dropped for at most 1 s.
  state->closing = true;
  state->deadline.expires_after(kCloseDrain);
  state->deadline.async_wait([state](beast::error_code ec) {
    if (!ec) state->close_socket();
  });
  beast::error_code ec;
  co_await ws.async_close(websocket::close_code::normal,
                          asio::redirect_error(asio::use_awaitable, ec));
  // The reader ends on the service's close frame, or when the drain's end closes the socket.
  while (!state->reader_done) {
    state->wake.expires_at(asio::steady_timer::time_point::max());
    co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // A drain timer left running would keep the I/O loop, and so the thread, alive for the rest of
  // its second.
  state->deadline.cancel();
  state->close_socket();
}

// Prepares the socket and both timers' work, then blocks in run() until no handler is left. Early
// returns leave the event sender to speech_stream_thread.
void run_speech_stream(std::shared_ptr<StreamState> state, std::string url, std::string token,
                       std::chrono::milliseconds connect_timeout) {
  asio::io_context* io = state->io.get();
  const auto fail = [&] { send_connection_failed(state->events); };
  state->step(StreamStep::starting);
  // Local mode refuses any voice connection, loopback included.
  auto target = net::refuse_in_local_mode(net::NetPurpose::VoiceMode)
                    ? socket_target(url)
                    : std::unexpected(std::string("local mode"));
  auto protocols = subprotocol_header(token);
  if (!target || !protocols) {
    // The loop is not running yet, so the queue is read directly: a stop already waiting there
    // means that the failure goes unreported.
    state->drain_audio();
    if (!state->stopping) fail();
    return;
  }
  if (target->secure) {
    auto context = voice_tls_context();
    if (!context) {
      fail();
      return;
    }
    // asio's context takes over the handle and frees it when destroyed; the extra reference keeps
    // the process-wide context alive.
    SSL_CTX_up_ref(*context);
    state->tls.emplace(*context);
    state->secure = std::make_unique<SecureSocket>(*io, *state->tls);
  } else {
    state->plain = std::make_unique<PlainSocket>(*io);
  }
  // The connect time-out: the opening under way is abandoned.
  state->deadline.expires_after(connect_timeout);
  state->deadline.async_wait([state, connect_timeout](beast::error_code ec) {
    if (ec) return;
    // The events go out before the flag is set and the socket closed; stream_on then sees
    // timed_out and adds nothing.
    state->events.send(stream_event::Error{
        "timeout", "socket not open after " + std::to_string(connect_timeout.count()) + "ms",
        false});
    state->events.send(stream_event::Closed{std::nullopt, ""});
    state->timed_out = true;
    state->resolver.cancel();
    state->close_socket();
  });
  // Audio queued while the task runs wakes the writer through the I/O loop.
  asio::post(*io, [state] { state->drain_audio(); });
  if (state->secure) {
    asio::co_spawn(*io, stream_on(state, *state->secure, *target, *protocols), rethrow_escaped);
  } else {
    asio::co_spawn(*io, stream_on(state, *state->plain, *target, *protocols), rethrow_escaped);
  }
  io->run();
  // Lets go of the event sender: the session sees the end after the last event.
  state->events.reset();
  // The loop has run out, so no coroutine refers to the sockets any more.
  state->plain.reset();
  state->secure.reset();
}

// After a fault, the handlers still waiting run to their end with the socket closed and
// nothing more reported: their coroutines hold the state, which holds the I/O loop.
void wind_down(StreamState& state) {
  state.events.reset();
  state.stopping = true;
  state.closing = true;
  state.reader_done = true;
  state.resolver.cancel();
  state.deadline.cancel();
  state.wake.cancel();
  state.close_socket();
  for (;;) {
    try {
      // A loop that has run out of work counts as stopped, and run() would return at once without
      // this.
      state.io->restart();
      state.io->run();
      return;
    } catch (...) {
      // The stream's end is already reported; each escape has used up its handler.
    }
  }
}

// The stream's thread: what escapes its handlers ends the stream as its own fault, an
// internal one (unless it was being stopped or had timed out), and the event sender
// always goes last.
void speech_stream_thread(std::shared_ptr<StreamState> state, std::string url, std::string token,
                          std::chrono::milliseconds connect_timeout) {
  try {
    run_speech_stream(state, std::move(url), std::move(token), connect_timeout);
  } catch (...) {
    if (!state->stopping && !state->timed_out) {
      state->events.send(stream_event::Error{std::string(kStreamEndedAbnormally),
                                             runtime::abnormal_end_text(std::current_exception()),
                                             false});
      state->events.send(stream_event::Closed{std::nullopt, ""});
    }
    wind_down(*state);
  }
  // Covers the paths that return before the loop ran. On the others the sender is already
  // released.
  state->events.reset();
}

// Finished threads stay in the list until the streamer goes. Starting a stream changes that list
// without a lock, so calls must not overlap. The thread function takes no stop token, so the join
// waits for the stream to end by itself.
class ThreadStreamer final : public SpeechStreamer {
 public:
  explicit ThreadStreamer(SpeechStreamHooks hooks) : hooks_(std::move(hooks)) {}

  SpeechStream start_speech_stream(const std::string& url, const std::string& token,
                                   const SpeechStreamConfig& config,
                                   std::shared_ptr<Bell> bell) override {
    auto state =
        std::make_shared<StreamState>(std::make_shared<asio::io_context>(1), hooks_.at_step);
    // The bell belongs to the channel whose receiver the state holds; a strong pointer in it could
    // keep the state alive through itself.
    std::weak_ptr<StreamState> weak = state;
    // Each queued item reaches the task's loop as a posted drain.
    auto audio_bell = std::make_shared<Bell>([weak] {
      if (auto held = weak.lock()) {
        // The posted handler holds a weak pointer too: the loop belongs to the state, and a
        // handler left in it must not own its owner.
        asio::post(*held->io, [weak] {
          if (auto s = weak.lock()) s->drain_audio();
        });
      }
    });
    auto [audio_sender, audio] = make_channel<StreamInput>(audio_bell);
    auto [event_sender, events] = make_channel<SpeechStreamEvent>(std::move(bell));
    state->audio = std::move(audio);
    state->events = std::move(event_sender);
    // If no thread can be started, the caller still gets a normal stream, whose events are the
    // failure and then the end.
    try {
      threads_.emplace_back(speech_stream_thread, state, url, token, config.connect_timeout);
    } catch (const std::system_error&) {
      send_connection_failed(state->events);
      state->events.reset();
    }
    return {std::move(audio_sender), std::move(events)};
  }

 private:
  const SpeechStreamHooks hooks_;
  // The streams' threads, joined when the streamer goes: each ends once its stream has
  // closed, which its session's end brings about.
  std::vector<std::jthread> threads_;
};

}  // namespace

std::unique_ptr<SpeechStreamer> make_speech_streamer(SpeechStreamHooks hooks) {
  return std::make_unique<ThreadStreamer>(std::move(hooks));
}

}  // namespace lumivane::core::voice
