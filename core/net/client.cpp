/*
 * Performs HTTP exchanges over libcurl on the calling thread. A builder collects settings and,
 * once the library is known to work, copies them into a client; each call to stream() then creates
 * a Transfer, which owns the libcurl handles for that exchange, and fetch() is stream() with a
 * sink that gathers the body. Transfer validates the request, then runs one hop at a time through
 * a polling loop, while static callbacks feed headers, body and socket requests back into it. The
 * callbacks leave flags on the Transfer, and failure() reads those before the library's result
 * code to word the error.
 */
#include "core/net/client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/net/header_lines.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::net {

namespace {

using Clock = std::chrono::steady_clock;

// A long, because curl_easy_setopt is variadic and reads a long for this option. It applies to the
// `follow` policy; under `checked` the number of hops is bounded by the caller's check and the
// deadline.
constexpr long kMaxFollowedRedirects = 10;
constexpr int kPollMilliseconds = 50;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// Appends a copy of `line`. On failure curl_slist_append leaves the old list as it was, so `list`
// still owns it and the caller can simply give up.
bool append_line(List& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  (void)list.release();  // the same list when it had entries, else a new one
  // reset() frees whatever pointer it still holds, even when the new one is equal, so without the
  // release above this would free the list it is about to keep.
  list.reset(head);
  return true;
}

// The library starts once per process; a failure is kept and reported to every builder.
CURLcode global_init() {
  // A function-local static is initialised once even when several threads build clients at the
  // same moment; the others wait here for the result.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// Text that came from outside (a server, the TLS layer) with its faulty UTF-8 bytes
// replaced by U+FFFD, at most `max_characters` of it.
std::string clean_text(std::string_view raw, std::size_t max_characters = SIZE_MAX) {
  return text::clean_utf8(text::truncate_characters(raw, max_characters));
}

// Names the peer in user messages by host alone, since a path or query may carry keys. A URL that
// does not parse, or has no host, gives neutral words instead.
std::string host_for_text(std::string_view url) {
  if (auto parsed = parse_url(url); parsed && !parsed->host.empty()) return parsed->host;
  return "the server";
}

// Whole seconds are written as seconds, anything else in milliseconds: 1000 gives "1 second",
// 20000 "20 seconds" and 1500 "1500 milliseconds".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) {
    const auto s = d.count() / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
  }
  return std::to_string(d.count()) + " milliseconds";
}

TransferError error(core::FailureKind kind, std::string message) {
  return TransferError{{kind, std::move(message)}, TransferError::Cause::other, {}, false};
}

// Accepts the token characters of the HTTP standard, used for both method and header names. Empty
// text, spaces, colons, control characters and bytes above 127 fail, so a name cannot break out of
// its place in the request.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A CR or LF in a value would start a new header line, and a NUL would cut the C string handed to
// libcurl. The explicit length 3 is needed because the set itself contains a NUL.
bool valid_header(const Header& h) {
  return is_token(h.name) &&
         h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (equal_ignoring_ascii_case(h.name, name)) return true;
  }
  return false;
}

// Leaves out 300 and 304, which do not send the client on to one definite address.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port must all agree, so going from https to http on one host counts as another
// origin. A URL that does not parse matches nothing, which makes run() drop the credentials.
bool same_origin(std::string_view a, std::string_view b) {
  const auto x = parse_url(a), y = parse_url(b);
  return x && y && x->scheme == y->scheme && equal_ignoring_ascii_case(x->host, y->host) &&
         x->port == y->port;
}

// One transfer: a fresh handle pair (so no connection of an earlier transfer is reused
// without passing the policy), the policy on each new connection, the caller's sink and
// stop token, and the hops of checked redirects.
class Transfer {
 public:
  // Keeps references to its arguments, which must outlive the transfer, and fixes the deadline
  // here, so the time limit covers every hop together.
  Transfer(const HttpClientSettings& settings, ResponseSink& sink, const ExchangeStop& stop)
      : settings_(settings),
        sink_(sink),
        stop_(stop),
        deadline_(Clock::now() + settings.total_timeout) {}

  std::expected<ResponseHead, TransferError> run(const Request& request);

 private:
  // Static because libcurl calls plain C function pointers; `self` is the Transfer registered with
  // the matching data option.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address);

  bool set_common_options();
  bool set_request_options(const Request& request);
  // Runs the current hop; answers the library's result.
  CURLcode perform();
  bool deliver_head();
  bool current_is_redirect() const;
  TransferError failure(CURLcode code, const std::string& url) const;

  const HttpClientSettings& settings_;
  ResponseSink& sink_;
  const ExchangeStop& stop_;
  // The end of the whole exchange, every hop included: no trickle of bytes moves it.
  const Clock::time_point deadline_;
  // Kept for all hops. perform() takes it out of the multi handle before returning, so the two can
  // be destroyed in member order.
  Easy easy_;
  Multi multi_;
  // libcurl keeps the pointer rather than copying the list, so both lists must live as long as a
  // hop may use them.
  List headers_list_;
  List connect_to_list_;
  std::vector<std::uint8_t> body_;  // the body of the current hop's request
  // libcurl writes here and also holds `this` for its callbacks, so a Transfer must stay at the
  // address where its options were set.
  char error_buffer_[CURL_ERROR_SIZE] = {};

  ResponseHead head_;
  bool head_delivered_ = false;
  bool blocked_ = false;  // a connection was refused (counted once per transfer)
  // Tells an abort wanted by the caller's sink from a real write error, as libcurl reports both
  // with the same code.
  bool sink_stopped_ = false;
  bool stalled_ = false;
  // Time of the last header or body bytes, measured against the read time-out.
  Clock::time_point last_activity_;
};

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  t->last_activity_ = Clock::now();
  add_header_line(t->head_.headers, std::string_view(data, n));
  // Any other count than the one received would make libcurl abort the transfer.
  return n;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  t->last_activity_ = Clock::now();
  // The body of a redirect that this transfer follows itself is not the caller's.
  if (t->settings_.redirects.kind == RedirectPolicy::Kind::checked && t->current_is_redirect()) {
    return n;
  }
  // The head goes first, so the sink can judge the status before it gets any of the body.
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  // Without an `on_data` the body is read and dropped, and the transfer still succeeds.
  if (n > 0 && t->sink_.on_data &&
      !t->sink_.on_data({reinterpret_cast<const std::uint8_t*>(data), n})) {
    t->sink_stopped_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// libcurl asks for a socket before each new connection, including those for redirects it follows
// itself, so the policy is consulted at that moment and not when the client was built.
curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(self);
  if (connection_refused(t->settings_.purpose)) {
    // Several addresses of one host (IPv6 and IPv4) are one refusal.
    if (!t->blocked_) {
      t->blocked_ = true;
      record_refusal(t->settings_.purpose);
    }
    // libcurl turns this into a failed connection; failure() looks at `blocked_` first and so
    // reports the refusal instead.
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Needs a redirect status and a target address from libcurl; a 302 without a Location header is an
// ordinary answer.
bool Transfer::current_is_redirect() const {
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location);
  return is_redirect_status(status) && location != nullptr;
}

// Fills in status and address and shows the head to the sink, once per hop; later calls in that
// hop return true at once. An empty `on_head` counts as consent.
bool Transfer::deliver_head() {
  if (head_delivered_) return true;
  head_delivered_ = true;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  head_.status = static_cast<int>(status);
  char* url = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
  head_.url = url ? url : "";
  if (sink_.on_head && !sink_.on_head(head_)) {
    sink_stopped_ = true;
    return false;
  }
  return true;
}

bool Transfer::set_common_options() {
  CURL* h = easy_.get();
  // run() checks the scheme of the first address itself; these options hold libcurl to the same
  // schemes on later hops, and shut out its other protocols such as file.
  const char* protocols = settings_.https_only ? "https" : "http,https";
  // NOSIGNAL stops libcurl from using signals for time-outs, which would be unsafe in a program
  // with several threads. The && chain ends at the first option refused, and run() then fails as
  // internal.
  bool ok =
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(settings_.connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
      // A transfer stopped while its host name is still being resolved leaves the
      // resolver's thread to finish on its own, rather than waiting for it: a lookup that
      // never answers waits out the system's resolver time-out (5 s by default), which
      // would otherwise hold the stop, and so the program's end, that long.
      curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
  if (!settings_.user_agent.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str()) == CURLE_OK;
  }
  // The pattern "*" matches every host, which also overrides proxies from the environment.
  if (!settings_.use_proxies) ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
  // For the other policies libcurl's default stands, which is not to follow; `checked` hops are
  // made by run().
  if (settings_.redirects.kind == RedirectPolicy::Kind::follow) {
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxFollowedRedirects) == CURLE_OK;
  }
  if (settings_.ca_bundle) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_bundle->c_str()) == CURLE_OK;
  }
  for (const std::string& entry : settings_.connect_to) {
    if (!append_line(connect_to_list_, entry)) return false;
  }
  if (connect_to_list_) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to_list_.get()) == CURLE_OK;
  }
  return ok;
}

// Runs before every hop on the same handle, so each option that an earlier hop may have set must
// be set or cleared again here.
bool Transfer::set_request_options(const Request& request) {
  CURL* h = easy_.get();
  // The client library adds Accept, Expect and (for bodies) a form Content-Type of its
  // own; an empty entry keeps each one out unless the caller sends it.
  List list;
  const auto append = [&list](const std::string& line) { return append_line(list, line); };
  for (const Header& header : request.headers) {
    // "Name;" is the library's way to send a header with an empty value.
    if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return false;
    }
  }
  // A line such as "Accept:" with nothing after the colon tells libcurl to leave out its own
  // header of that name.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(request.headers, name) && !append(std::string(name) + ":")) return false;
  }
  // This frees the previous hop's list while the handle still points to it, so CURLOPT_HTTPHEADER
  // must be set again before anything is sent.
  headers_list_ = std::move(list);
  // Kept in a member because CURLOPT_POSTFIELDS stores the pointer and does not copy the bytes.
  body_ = request.body;

  // HTTPGET comes first of the method options: it undoes the POST or HEAD state of an earlier hop,
  // and the branches below build on that.
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_list_.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (request.method == "HEAD") {
    ok = ok && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else {
    if (request.method != "GET" && request.method != "POST") {
      ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    } else {
      // Null clears the method word of an earlier hop; otherwise a PUT that a 303 turned into a
      // GET would still go out as PUT.
      ok =
          ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr)) == CURLE_OK;
    }
    // An empty POST needs a size of 0 and a non-null pointer, since libcurl takes null fields as a
    // wish to read the body from its read callback. The explicit size lets a body contain NUL
    // bytes.
    if (request.method == "POST" || !body_.empty()) {
      ok = ok &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(body_.size())) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                            body_.empty() ? static_cast<const void*>("")
                                          : static_cast<const void*>(body_.data())) == CURLE_OK;
    }
  }
  return ok;
}

// Drives one hop to its end or to a stop, deadline or stall, which are turned into libcurl result
// codes for failure(). The state of the previous hop is cleared first, while `blocked_`,
// `sink_stopped_` and `stalled_` belong to the whole transfer.
CURLcode Transfer::perform() {
  head_.headers.clear();
  head_delivered_ = false;
  error_buffer_[0] = '\0';
  if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) return CURLE_FAILED_INIT;
  // A stop request wakes the wait at once; the 50 ms poll bounds it in any case.
  std::stop_callback wake(stop_.token(), [multi = multi_.get()] { curl_multi_wakeup(multi); });
  // The silence is counted from before the connection is made, so lookup, connecting and the TLS
  // handshake also use up the read time-out.
  last_activity_ = Clock::now();
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // Finished transfers are collected before the stop and time checks, so an answer completed in
    // this round counts even if a stop came at the same time.
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (stop_.requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (Clock::now() >= deadline_) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (settings_.read_timeout && Clock::now() - last_activity_ > *settings_.read_timeout) {
      stalled_ = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Returns early on socket activity or a wake-up; otherwise the limits above are looked at
    // again after 50 ms.
    curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, nullptr);
  }
  // Reached from each way out of the loop, so the handle can be added again for the next hop.
  curl_multi_remove_handle(multi_.get(), easy_.get());
  return result;
}

TransferError Transfer::failure(CURLcode code, const std::string& url) const {
  using Kind = core::FailureKind;
  // The transfer's own flags are tested before `code`, because a refusal or a stop reaches libcurl
  // as a connection or write error that would mislead the user.
  if (blocked_) return error(Kind::blocked, Blocked{settings_.purpose}.text());
  if (sink_stopped_ || stop_.requested()) return error(Kind::stopped, "The request was stopped.");
  const std::string host = host_for_text(url);
  // `stalled_` is set only where a read time-out exists, so reading the optional here is valid.
  if (stalled_) {
    TransferError e = error(Kind::timed_out, host + " sent nothing for " +
                                                 duration_text(*settings_.read_timeout) + ".");
    e.cause = TransferError::Cause::stalled;
    return e;
  }
  // The client library reports a response header past its size limit as running out of
  // memory, which would send the user looking in the wrong place.
  const bool header_too_large = code == CURLE_OUT_OF_MEMORY && !head_delivered_;
  // The error buffer is more specific than the general text for the code, but may be empty.
  // outside_text() removes a closing full stop, so the sentence built below does not end in two.
  const std::string detail =
      header_too_large
          ? std::string("its response header is too large")
          : outside_text(error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code));
  // The library's own connect time-out and the deadline checked in perform() both arrive with this
  // code.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    long connected = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connected);
    TransferError e = error(Kind::timed_out, host + " did not answer in time.");
    e.detail = detail;
    e.connecting = connected == 0;
    return e;
  }
  const bool unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_COULDNT_RESOLVE_PROXY;
  const bool handshake = code == CURLE_SSL_CONNECT_ERROR ||
                         code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CERTPROBLEM ||
                         code == CURLE_SSL_CIPHER || code == CURLE_SSL_CACERT_BADFILE ||
                         code == CURLE_SSL_ISSUER_ERROR;
  TransferError e =
      error(Kind::unreachable, "The connection to " + host + " failed: " + detail + ".");
  if (unreachable) e.cause = TransferError::Cause::no_connection;
  e.detail = detail;
  // A name that does not resolve sets both `connecting` and the no_connection cause, a failed
  // certificate check only `connecting`, and a connection lost in mid-answer neither.
  e.connecting = unreachable || handshake;
  return e;
}

std::expected<ResponseHead, TransferError> Transfer::run(const Request& original) {
  using Kind = core::FailureKind;
  // All checks on the request come before any handle exists, so a refusal here means that nothing
  // was sent.
  const auto parsed = parse_url(original.url);
  if (!parsed) {
    return std::unexpected(error(Kind::refused, describe_network_error(NetPolicyError{
                                                    NetPolicyError::Kind::InvalidUrl, {}, {}})));
  }
  if (settings_.https_only && parsed->scheme != "https") {
    return std::unexpected(error(Kind::refused, describe_network_error(NetPolicyError{
                                                    NetPolicyError::Kind::NotHttps, {}, {}})));
  }
  if (!is_token(original.method)) {
    return std::unexpected(error(Kind::refused, "Refused: the request method is not valid."));
  }
  for (const Header& header : original.headers) {
    if (!valid_header(header)) {
      return std::unexpected(error(Kind::refused, "Refused: a request header is not valid."));
    }
  }
  if (stop_.requested()) return std::unexpected(error(Kind::stopped, "The request was stopped."));

  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_ || !set_common_options()) {
    return std::unexpected(error(Kind::internal, "Could not start the HTTP client."));
  }

  // A working copy, since redirects may change the method, headers, body and address while the
  // caller's request stays as it was.
  Request request = original;
  std::vector<std::string> visited{request.url};
  for (;;) {
    if (!set_request_options(request)) {
      return std::unexpected(error(Kind::internal, "Could not start the HTTP client."));
    }
    const CURLcode code = perform();
    if (code != CURLE_OK) return std::unexpected(failure(code, request.url));
    if (settings_.redirects.kind != RedirectPolicy::Kind::checked || !current_is_redirect()) break;

    char* location = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location);
    // Copied at once, because the text belongs to the handle and does not outlast the next hop.
    std::string next = location;
    if (auto stop_text = settings_.redirects.check(visited, next)) {
      return std::unexpected(error(Kind::refused, "Refused: " + *stop_text + "."));
    }
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    // A 303 turns any method but HEAD into GET, and a 301 or 302 does so for POST; the body is
    // dropped. A PUT answered by 302, or anything answered by 307 or 308, is repeated unchanged.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.clear();
    }
    // Credentials meant for one server never travel to another.
    if (!same_origin(request.url, next)) {
      std::erase_if(request.headers, [](const Header& h) {
        return equal_ignoring_ascii_case(h.name, "Authorization") ||
               equal_ignoring_ascii_case(h.name, "Cookie") ||
               equal_ignoring_ascii_case(h.name, "Proxy-Authorization");
      });
    }
    request.url = next;
    visited.push_back(std::move(next));
  }
  // An answer without a body causes no write callback, so its head is delivered here.
  if (!deliver_head()) return std::unexpected(error(Kind::stopped, "The request was stopped."));
  return head_;
}

}  // namespace

std::string outside_text(std::string_view raw) {
  std::string s = clean_text(raw, text::kOutsideTextCharacters);
  // Each character is replaced on its own, so a CR LF pair becomes two spaces.
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// With repeated headers the first wins. The pointer refers into `headers` and lasts only while
// that vector is unchanged.
const std::string* ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (equal_ignoring_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

// The Transfer lives only for this call, and the total time limit starts with its construction.
std::expected<ResponseHead, TransferError> HttpClient::stream(const Request& request,
                                                              ResponseSink& sink,
                                                              const ExchangeStop& stop) const {
  Transfer transfer(settings_, sink, stop);
  return transfer.run(request);
}

std::expected<Response, TransferError> HttpClient::fetch(const Request& request,
                                                         const ExchangeStop& stop,
                                                         std::size_t max_body) const {
  Response response;
  bool too_large = false;
  ResponseSink sink;
  sink.on_data = [&](std::span<const std::uint8_t> piece) {
    // The body never exceeds `max_body`, so the subtraction cannot wrap, while a sum could. With a
    // limit of 10 and 8 bytes held, a piece of 2 fits and a piece of 3 ends the transfer.
    if (piece.size() > max_body - response.body.size()) {
      too_large = true;
      return false;
    }
    response.body.insert(response.body.end(), piece.begin(), piece.end());
    return true;
  };
  auto head = stream(request, sink, stop);
  if (!head) {
    // stream() reports the sink's refusal as stopped; the flag restores the real reason.
    if (too_large) {
      return std::unexpected(
          error(core::FailureKind::too_large,
                "The answer from " + host_for_text(request.url) + " is too large."));
    }
    return std::unexpected(std::move(head.error()));
  }
  response.head = std::move(*head);
  return response;
}

// Works on a copy, so this client keeps its own limit: 30 minutes with a `limit` of 5 seconds
// gives 5 seconds, and with 1 hour stays at 30 minutes.
HttpClient HttpClient::within(std::chrono::milliseconds limit) const {
  HttpClientSettings settings = settings_;
  settings.total_timeout = std::min(settings.total_timeout, limit);
  return HttpClient(std::move(settings));
}

std::chrono::milliseconds default_total_timeout(NetPurpose purpose) {
  using std::chrono::minutes;
  switch (purpose) {
    case NetPurpose::ModelDownload:
      return std::chrono::hours(24);
    case NetPurpose::UpdateChecks:
      return minutes(60);
    // A purpose without a case of its own gets this limit.
    default:
      return minutes(30);
  }
}

// An empty text makes the transfer send no User-Agent header.
HttpClientBuilder& HttpClientBuilder::user_agent(std::string text) {
  settings_.user_agent = std::move(text);
  return *this;
}

// Zero does not mean unlimited: libcurl then uses its own default.
HttpClientBuilder& HttpClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
  settings_.connect_timeout = limit;
  return *this;
}

HttpClientBuilder& HttpClientBuilder::read_timeout(std::chrono::milliseconds limit) {
  settings_.read_timeout = limit;
  return *this;
}

// Replaces the purpose's default and may raise it, unlike HttpClient::within().
HttpClientBuilder& HttpClientBuilder::total_timeout(std::chrono::milliseconds limit) {
  settings_.total_timeout = limit;
  return *this;
}

HttpClientBuilder& HttpClientBuilder::no_proxy() {
  settings_.use_proxies = false;
  return *this;
}

HttpClientBuilder& HttpClientBuilder::redirects(RedirectPolicy policy) {
  settings_.redirects = std::move(policy);
  return *this;
}

HttpClientBuilder& HttpClientBuilder::https_only() {
  settings_.https_only = true;
  return *this;
}

HttpClientBuilder& HttpClientBuilder::ca_bundle(std::filesystem::path file) {
  settings_.ca_bundle = std::move(file);
  return *this;
}

// Entries add up over several calls, where the other setters replace the earlier value.
HttpClientBuilder& HttpClientBuilder::connect_to(std::string entry) {
  settings_.connect_to.push_back(std::move(entry));
  return *this;
}

// Copies the settings into the client, so the builder can be changed and used again without
// affecting clients already built.
std::expected<HttpClient, std::string> HttpClientBuilder::build() const {
  const std::string prefix = "Could not start the HTTP client: ";
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return std::unexpected(prefix + curl_easy_strerror(code));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return std::unexpected(prefix + "the HTTP library was built without TLS");
  }
  // Caught here because calling an empty std::function would throw in the middle of a transfer, at
  // the first redirect.
  if (settings_.redirects.kind == RedirectPolicy::Kind::checked && !settings_.redirects.check) {
    return std::unexpected(prefix + "a checked redirect policy needs its check");
  }
  return HttpClient(settings_);
}

}  // namespace lumivane::core::net
