#pragma once

// The one HTTP client of the program, over libcurl. Every client carries a purpose, and
// every new connection it opens passes the local-mode rule of the network policy first
// (policy.h), so a client built before local mode was switched on still obeys it.
// Transfers run on the calling thread and end within about 50 ms of a stop request;
// every transfer is made with the stop of the job it runs in (there is no default) and
// ends by its client's total time limit however slowly the peer sends.
//
// What a client never does on its own: turn TLS verification off, add request headers
// beyond Host, User-Agent and the body's Content-Length, or reuse a connection of an
// earlier transfer (each transfer connects afresh, so each passes the policy).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/net/policy.h"
#include "core/runtime/stop_flag.h"
#include "protocol/version.h"

namespace lumivane::core::net {

// The user agent of every client: the program and its version.
inline constexpr std::string_view kUserAgent = "Lumivane/" LUMIVANE_VERSION;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given, in this order; names and values must not hold CR, LF or NUL.
  std::vector<Header> headers;
  std::vector<std::uint8_t> body;  // sent when non-empty
};

// The bytes of a text, for request bodies.
std::vector<std::uint8_t> bytes_of(std::string_view text);

// The status and headers of the final response (after any redirects followed).
// Header values that were not UTF-8 have their faulty bytes replaced by U+FFFD.
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;
  std::string url;  // the address that answered

  // The first header of that name (compared without regard to ASCII case), or null.
  const std::string* header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::vector<std::uint8_t> body;

  std::string_view body_text() const {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
};

// Where a streamed response goes. `on_head` runs once, before the first piece of the
// body (or at the end when there is none); `on_data` runs for each piece as it arrives.
// Either may return false to end the transfer, which then fails as stopped.
struct ResponseSink {
  std::function<bool(const ResponseHead&)> on_head = [](const ResponseHead&) { return true; };
  std::function<bool(std::span<const std::uint8_t>)> on_data;
};

// A text of an outside party (a server's answer, the TLS layer's report) made fit to end
// a sentence for the user: faulty UTF-8 bytes replaced by U+FFFD, cut to 300 characters,
// line breaks as spaces, without trailing spaces and full stops.
std::string outside_text(std::string_view raw);

// A failed transfer. `failure.message` is one sentence for the user; texts of outside
// parties in it are cut to 300 characters. It never holds a URL's path or query (they may
// carry keys), only the host. `failure.kind` is one of:
//   blocked      refused by local mode; the sentence is the purpose's `Refused` text
//   refused      a policy rule (an address, a redirect, the request's form) refused it
//                before anything was sent
//   stopped      the stop token, or the sink, ended it
//   timed_out    nothing arrived within the client's read time-out, or the connection or
//                the whole exchange passed its time limit
//   too_large    the body passed the limit given to `fetch`
//   unreachable  no connection could be made, TLS failed, or the exchange itself failed
//   internal     the client library could not start
struct TransferError {
  // Which of its kind's cases a failure was, where callers word them apart.
  enum class Cause : std::uint8_t {
    other,
    stalled,        // timed_out: nothing arrived within the read time-out
    no_connection,  // unreachable: the name did not resolve, or none answered
  };
  core::Failure failure;
  Cause cause = Cause::other;
  // The client library's own words for `unreachable` and `timed_out`, cleaned as
  // `outside_text` does; without the address.
  std::string detail;
  // The failure came before the connection was set up: the name did not resolve, no
  // server answered, or the TLS handshake or the certificate check failed.
  bool connecting = false;
};

// Decides whether a redirect is followed: gets the addresses already visited (the first
// and every redirect followed) and the next one; returns none to follow, or the text of
// the rule that stops the transfer (shown as "Refused: " + text + ".").
using RedirectCheck = std::function<std::optional<std::string>(std::span<const std::string> visited,
                                                               const std::string& next)>;

struct RedirectPolicy {
  enum class Kind : std::uint8_t { follow, none, checked };
  Kind kind = Kind::follow;  // follow: up to 10 redirects, as the client library does
  RedirectCheck check;       // for `checked` only

  static RedirectPolicy follow() { return {}; }
  static RedirectPolicy none() { return {Kind::none, {}}; }
  static RedirectPolicy checked(RedirectCheck check) { return {Kind::checked, std::move(check)}; }
};

// What ends an exchange early: the stop token or the stop flag of the job it runs in.
// It has no default, so that an exchange cannot be written without one.
class ExchangeStop {
 public:
  ExchangeStop(std::stop_token token) : token_(std::move(token)) {}
  ExchangeStop(runtime::StopFlag flag) : flag_(std::move(flag)) {}

  bool requested() const { return token_.stop_requested() || (flag_ && flag_->load()); }
  // The token's stop wakes a waiting transfer at once; a flag is looked at every 50 ms.
  const std::stop_token& token() const { return token_; }

 private:
  std::stop_token token_;
  runtime::StopFlag flag_;
};

// What a builder collected; see `HttpClientBuilder` for each setting.
struct HttpClientSettings {
  NetPurpose purpose = NetPurpose::CloudAi;
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds connect_timeout{20'000};
  std::optional<std::chrono::milliseconds> read_timeout;
  std::chrono::milliseconds total_timeout{};  // set by the builder
  bool use_proxies = true;
  bool https_only = false;
  RedirectPolicy redirects;
  std::optional<std::filesystem::path> ca_bundle;
  std::vector<std::string> connect_to;
};

// A built client: a fixed set of settings, cheap to copy, safe to use from many threads
// at once (every transfer has its own connection state).
class HttpClient {
 public:
  NetPurpose purpose() const { return settings_.purpose; }

  // Sends the request and streams the response into `sink`. Answers the final head, or
  // why the transfer failed. Any status is an answer; callers judge statuses.
  std::expected<ResponseHead, TransferError> stream(const Request& request, ResponseSink& sink,
                                                    const ExchangeStop& stop) const;

  // Sends the request and collects the body, failing as too large past `max_body` bytes.
  std::expected<Response, TransferError> fetch(const Request& request, const ExchangeStop& stop,
                                               std::size_t max_body = kDefaultMaxBody) const;

  // The same client with its total time limit lowered to `limit` (never raised).
  HttpClient within(std::chrono::milliseconds limit) const;

  static constexpr std::size_t kDefaultMaxBody = 64u << 20;

 private:
  friend class HttpClientBuilder;
  explicit HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

  HttpClientSettings settings_;
};

// The longest a whole exchange of `purpose` may take unless its builder says less: an
// answer of a model or a service streams for minutes at most, a download for hours.
std::chrono::milliseconds default_total_timeout(NetPurpose purpose);

// Collects a client's settings. Defaults: the purpose's refusal rule on every
// connection, the user agent `kUserAgent`, a 20-second connect time-out, the purpose's
// `default_total_timeout`, no read time-out, proxies from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy), redirects followed as the client library does, the system's
// certificate authorities.
class HttpClientBuilder {
 public:
  explicit HttpClientBuilder(NetPurpose purpose) {
    settings_.purpose = purpose;
    settings_.total_timeout = default_total_timeout(purpose);
  }

  HttpClientBuilder& user_agent(std::string text);
  HttpClientBuilder& connect_timeout(std::chrono::milliseconds limit);
  // The longest wait, from the start of each request, for the next part of the
  // response; it restarts with every part received.
  HttpClientBuilder& read_timeout(std::chrono::milliseconds limit);
  // The longest a whole exchange may take, connecting, redirects and reading the body
  // included, however slowly the peer sends.
  HttpClientBuilder& total_timeout(std::chrono::milliseconds limit);
  // Ignores every proxy, configured or from the environment.
  HttpClientBuilder& no_proxy();
  HttpClientBuilder& redirects(RedirectPolicy policy);
  // Refuses, before connecting, any address that is not https (redirects included).
  HttpClientBuilder& https_only();
  // Verifies servers against the certificate authorities in this file instead of the
  // system's (test servers use their own authority; verification itself stays on).
  HttpClientBuilder& ca_bundle(std::filesystem::path file);
  // Connects to another address than the URL names, keeping the name for TLS and the
  // Host header; entries are "HOST:PORT:CONNECT-HOST:CONNECT-PORT" (empty HOST or PORT
  // match any). For test servers that stand in for named hosts.
  HttpClientBuilder& connect_to(std::string entry);

  // Fails only when the client library cannot start or has no TLS, with
  // "Could not start the HTTP client: " and the library's text.
  std::expected<HttpClient, std::string> build() const;

 private:
  HttpClientSettings settings_;
};

}  // namespace lumivane::core::net
