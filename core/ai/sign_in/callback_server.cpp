/*
 * Runs the loopback HTTP server of one sign-in. `bind` takes the port before any thread exists,
 * `start` adds the routes and runs the server's loop on its own thread, and `shut_down_after`
 * stops that loop from a second thread. The threads share `Impl` with the listener, and its
 * `ended` signal tells the waiting code that the loop has returned. The destructor joins whatever
 * was started.
 */
#include "core/ai/sign_in/callback_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/ai/sign_in/pkce.h"
#include "protocol/text/form_query.h"

namespace lumivane::core::ai {

// Held by shared_ptr in the listener and in each thread's closure, so the server and the signal
// live until the last of them lets go.
struct CallbackListener::Impl {
  httplib::Server server;
  int port = 0;
  bool started = false;
  core::runtime::Signal ended;
};

namespace {

// What the system says when 127.0.0.1:`port` is bound; httplib keeps the errno to itself.
BindFailure probe_bind_failure(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {false, std::strerror(errno)};
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Stays in place when this second attempt succeeds, for instance because the port became free in
  // between; no errno explains the first failure then.
  BindFailure failure{false, "the port could not be bound"};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Both fields take errno before the `close` below, which may overwrite it.
    failure = {errno == EADDRINUSE, std::strerror(errno)};
  } else if (::listen(fd, 1) != 0) {
    // With SO_REUSEADDR a bind can succeed although another socket is bound to the port, so the
    // conflict may show only at listen.
    failure = {errno == EADDRINUSE, std::strerror(errno)};
  }
  ::close(fd);
  return failure;
}

void send_page(httplib::Response& res, const PageReply& page) {
  res.status = page.status;
  for (const auto& header : kPageHeaders)
    res.set_header(std::string(header[0]), std::string(header[1]));
  if (!page.location.empty()) res.set_header("Location", page.location);
  res.set_content(page.body, page.content_type.c_str());
}

// A request without the header gives an empty text and so does not count as foreign; only the two
// listed values do.
bool from_another_site(const httplib::Request& req) {
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  return site == "cross-site" || site == "same-site";
}

// For "/cb?code=a&state=b" this gives "code=a&state=b". The view points into `req`, so it must not
// be kept after the request is answered.
std::string_view raw_query(const httplib::Request& req) {
  const std::string_view target = req.target;
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

}  // namespace

bool query_names_state(std::string_view query, std::string_view expected_state) {
  const text::QueryPairs pairs = text::parse_query_pairs(query);
  const auto given = text::query_value(pairs, "state");
  return given && constant_time_equal(*given, expected_state);
}

std::expected<std::unique_ptr<CallbackListener>, BindFailure> CallbackListener::bind(int port) {
  auto impl = std::make_shared<Impl>();
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second server
  // share the port.
  impl->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl->server.set_keep_alive_max_count(1);
  impl->server.set_read_timeout(10, 0);
  impl->server.set_write_timeout(10, 0);
  if (port == 0) {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return std::unexpected(probe_bind_failure(0));
  } else {
    if (!impl->server.bind_to_port("127.0.0.1", port)) {
      return std::unexpected(probe_bind_failure(port));
    }
    impl->port = port;
  }
  return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(impl)));
}

CallbackListener::~CallbackListener() {
  // A shut-down already asked for is waited for, its delay included; otherwise the server is
  // stopped at once.
  if (impl_->started) {
    if (closing_.joinable()) {
      closing_.join();
    } else {
      impl_->server.stop();
    }
    if (serving_.joinable()) serving_.join();
    return;
  }
  // The library closes a bound socket only by stopping a running server.
  std::thread serving([impl = impl_] {
    impl->server.listen_after_bind();
    impl->ended.set();
  });
  // `stop` has an effect only on a running server, so this waits for the loop to come up. `ended`
  // covers a loop that returned straight away, which would otherwise keep this waiting forever.
  while (!impl_->server.is_running() && !impl_->ended.is_set()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.stop();
  serving.join();
}

int CallbackListener::port() const {
  return impl_->port;
}

void CallbackListener::start(std::vector<SignInRoute> routes,
                             std::function<void()> on_abnormal_end) {
  const std::string own_host = "127.0.0.1:" + std::to_string(impl_->port);
  for (SignInRoute& route : routes) {
    impl_->server.Get(route.path, [own_host, route, on_abnormal_end](const httplib::Request& req,
                                                                     httplib::Response& res) {
      if (req.get_header_value("Host") != own_host) {
        return send_page(res, plain_text(400, "Bad request"));
      }
      if (route.refuse_cross_site && from_another_site(req)) {
        return send_page(res, plain_text(403, "Forbidden"));
      }
      try {
        send_page(res, route.handle(raw_query(req)));
      } catch (...) {
        on_abnormal_end();
        send_page(res, plain_text(500, "Internal error"));
      }
    });
  }
  // Set before the thread is created, so that the destructor takes the started path even when
  // creation fails; `serving_` is then not joinable and is skipped.
  impl_->started = true;
  std::shared_ptr<Impl> impl = impl_;
  try {
    serving_ = std::thread([impl] {
      impl->server.listen_after_bind();
      impl->ended.set();
    });
  } catch (const std::system_error&) {
    // No server, so no page: the sign-in ends as one whose server closed.
    impl_->ended.set();
    on_abnormal_end();
    return;
  }
  // Stopping works only once the server runs.
  while (!impl_->server.is_running() && !impl_->ended.is_set()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CallbackListener::shut_down_after(std::chrono::milliseconds delay) {
  // A second call changes nothing. Without this test the assignment below would replace a joinable
  // thread, which ends the program.
  if (closing_.joinable()) return;
  const auto close = [impl = impl_, delay] {
    std::this_thread::sleep_for(delay);
    impl->server.stop();
    impl->ended.wait_for(std::chrono::seconds(2));
  };
  try {
    closing_ = std::thread(close);
  } catch (const std::system_error&) {
    impl_->server.stop();  // at once: nothing can wait for the delay
  }
}

}  // namespace lumivane::core::ai
