#include "core/mcp/http_connections.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/mcp/endpoint.h"
#include "core/mcp/request_framing.h"
#include "core/runtime/guarded_mutex.h"

namespace lumivane::core::mcp {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Every tool call that waits for the viewer holds a worker.
constexpr std::size_t kWorkerCount = 32;
// From the first byte of a request to its end, head and body; the worker's reading has as
// long again. A local client sends its request at once; even six megabytes take
// milliseconds on the loopback.
constexpr std::chrono::seconds kRequestTime{2};
// How long a connection ended before its request was read whole is drained.
constexpr std::chrono::seconds kLingerTime{2};
// How long a write may make no progress.
constexpr std::chrono::seconds kWriteStallTime{5};
// A request line and headers longer than this are not a request to this server.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Connections waiting for their request's head; the one nearest its deadline makes room.
constexpr std::size_t kMaxWaitingConnections = 256;
constexpr std::size_t kReadChunk = 16 * 1024;
// The bodies that waiting connections hold, together: beyond it a connection may hold one
// read's worth of body, so that small requests always pass; a larger one is dropped.
constexpr std::size_t kMaxWaitingBodyBytes = 64 * 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A connection out of file descriptors pauses accepting for this long.
constexpr std::chrono::milliseconds kAcceptPause{50};
// At a stop, how long the connections already taken have for their request's head to
// come: a request sent as the stop lands is then served rather than cut off.
constexpr std::chrono::milliseconds kClosingHeadTime{500};

struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::string_view pending() const { return std::string_view(in).substr(used); }
  void compact() {
    if (used == in.size()) {
      in.clear();
      used = 0;
    } else if (used >= kReadChunk) {
      in.erase(0, used);
      used = 0;
    }
  }

  int fd;
  std::string in;        // bytes received
  std::size_t used = 0;  // of which the request reader has taken these
  SteadyClock::time_point deadline;
  bool lingering = false;  // shut for writing; what arrives is discarded
  std::size_t served = 0;
  // Once the pending request's head is whole: how its body is framed, how far its chunks
  // have arrived, and whether the client has shut its side.
  std::optional<RequestHead> head;
  std::size_t chunks_scanned = 0;
  bool whole = false;
  bool client_done = false;
};

std::size_t body_bytes(const Connection& c) {
  return c.head ? c.pending().size() - c.head->head_bytes : 0;
}

bool body_whole(Connection& c) {
  switch (c.head->body) {
    case BodyKind::none:
      return true;
    case BodyKind::length:
      return body_bytes(c) >= c.head->length;
    case BodyKind::chunked: {
      const ChunkedProgress progress = scan_chunked_body(c.pending().substr(c.head->head_bytes),
                                                         c.chunks_scanned, kMaxMcpBodyBytes);
      if (progress == ChunkedProgress::malformed) c.head->refusal = 400;
      if (progress == ChunkedProgress::too_large) c.head->refusal = 413;
      return progress != ChunkedProgress::incomplete;
    }
    case BodyKind::until_close:
      return body_bytes(c) > kMaxMcpBodyBytes;
  }
  return true;
}

// Whether the pending request can be answered without a wait: it has arrived whole, it is
// refused (refused()), or it is not framed as cpp-httplib would wait for, which then
// answers it at once.
bool request_whole(Connection& c) {
  if (!c.head) {
    if (!head_complete(c.pending())) return false;
    c.head = read_request_head(c.pending(), kMaxMcpBodyBytes);
  }
  if (!c.whole) c.whole = c.head->refusal != 0 || c.client_done || body_whole(c);
  return c.whole;
}

bool refused(const Connection& c) {
  return c.head && c.head->refusal != 0;
}

// The next request on a connection, from its first byte.
void next_request(Connection& c) {
  c.head.reset();
  c.chunks_scanned = 0;
  c.whole = false;
}

// Waits until `fd` is ready for `events` or has failed; false once `until` passes.
bool wait_for(int fd, short events, SteadyClock::time_point until) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads what has arrived, without waiting: the bytes read, 0 at the end of the stream,
// -1 when nothing is there yet, -2 after a failure.
ssize_t receive_into(Connection& c) {
  char chunk[kReadChunk];
  while (true) {
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      c.compact();
      c.in.append(chunk, static_cast<std::size_t>(got));
      return got;
    }
    if (got == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

// The connection as cpp-httplib's request reader sees it: what the accepting thread
// already received comes first, then the socket, each read bounded by the request's
// deadline.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& c) : c_(c) {}

  bool is_readable() const override {
    return !c_.pending().empty() || wait_for(c_.fd, POLLIN, c_.deadline);
  }
  bool is_writable() const override {
    return wait_for(c_.fd, POLLOUT, SteadyClock::now() + kWriteStallTime);
  }

  ssize_t read(char* ptr, size_t size) override {
    while (c_.pending().empty()) {
      const ssize_t got = receive_into(c_);
      if (got == 0) return 0;
      if (got == -2 || (got == -1 && !wait_for(c_.fd, POLLIN, c_.deadline))) return -1;
    }
    const std::size_t taken = std::min(size, c_.pending().size());
    std::copy_n(c_.pending().data(), taken, ptr);
    c_.used += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t wrote = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (wrote > 0) {
        sent += static_cast<std::size_t>(wrote);
      } else if (wrote < 0 && errno == EINTR) {
        continue;
      } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_for(c_.fd, POLLOUT, SteadyClock::now() + kWriteStallTime)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, ip, port);
  }

  socket_t socket() const override { return c_.fd; }

 private:
  void address_of(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = {};
    if (name(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(address.sin_port);
    }
  }

  Connection& c_;
};

// An answer written whole by this layer, the last on its connection.
std::string last_answer_text(const HttpAnswer& answer) {
  const char* reason = answer.status == 413   ? "Payload Too Large"
                       : answer.status == 501 ? "Not Implemented"
                       : answer.status == 503 ? "Service Unavailable"
                                              : "Bad Request";
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\n";
  if (!answer.content_type.empty()) text += "Content-Type: " + answer.content_type + "\r\n";
  text += "Content-Length: " + std::to_string(answer.body.size()) +
          "\r\nConnection: close\r\n\r\n" + answer.body;
  return text;
}

// Writes the last answer of a connection and shuts it for writing.
void send_last(Connection& c, const HttpAnswer& answer) {
  const std::string text = last_answer_text(answer);
  [[maybe_unused]] const ssize_t wrote = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(c.fd, SHUT_WR);
}

// Answers a refused request without a worker and ends its connection: shut for writing,
// it is drained until the client closes (or for the linger time), so that the client
// reads the answer rather than a reset. A client that reads nothing may miss it.
void refuse(Connection& c) {
  const int status = c.head->refusal;
  send_last(c, status == 413 ? body_too_large() : HttpAnswer{status, {}, {}, {}});
  c.used = c.in.size();
  c.lingering = true;
  c.deadline = SteadyClock::now() + kLingerTime;
}

struct HangUpWatch {
  std::uint64_t id;
  int fd;
  core::runtime::StopFlag flag;
};

std::string system_text() {
  return std::generic_category().message(errno);
}

}  // namespace

struct HttpConnections::Impl {
  explicit Impl(Serve s) : serve(std::move(s)) {}
  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Serve serve;
  int listen_fd = -1;
  int wake_fd = -1;

  core::runtime::GuardedMutex mutex;
  std::condition_variable_any work;
  // Heads complete, for the workers.
  std::deque<std::unique_ptr<Connection>> ready LUMIVANE_GUARDED_BY(mutex);
  // From the workers, for the loop.
  std::vector<std::unique_ptr<Connection>> returned LUMIVANE_GUARDED_BY(mutex);
  std::vector<HangUpWatch> watches LUMIVANE_GUARDED_BY(mutex);
  std::uint64_t last_watch LUMIVANE_GUARDED_BY(mutex) = 0;
  bool stopping LUMIVANE_GUARDED_BY(mutex) = false;
  bool loop_done LUMIVANE_GUARDED_BY(mutex) = false;  // no more connections come from the loop

  std::atomic<bool> ended{false};
  // The job the threads count in, shared by them and let go by the last one to end.
  std::shared_ptr<core::runtime::JobGroup::Mark> held;
  std::thread loop;
  std::vector<std::thread> workers;

  // Owned by the loop alone: connections waiting for a request's head or body, or
  // lingering, and the bytes they hold.
  std::vector<std::unique_ptr<Connection>> waiting;
  std::size_t waiting_bytes = 0;

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(wake_fd, &one, sizeof one);
  }

  // The accepting thread.
  void run_loop();
  // Accepts every connection waiting in the backlog; false when the listener broke.
  bool accept_all(SteadyClock::time_point& paused_until);
  // Reads what came for a connection of `waiting`; answers whether it stays there, and
  // hands it to the workers when its request is whole.
  bool on_readable(std::unique_ptr<Connection>& c);
  bool room_for_more(const Connection& c) const;
  // Asks for the body that a client holds back until told to go on; false when that
  // cannot be sent.
  bool let_body_come(Connection& c);
  void hand_over(std::unique_ptr<Connection> c);
  void finish_loop();
  // Waits, within the closing time, for the heads of the connections taken: those whose
  // head came are answered by the workers, the rest that the program is closing.
  std::vector<std::unique_ptr<Connection>> last_heads(std::vector<std::unique_ptr<Connection>> taken);

  void run_worker();
  void serve_connection(std::unique_ptr<Connection> c);
  void give_back(std::unique_ptr<Connection> c);
};

ServedRequest::~ServedRequest() {
  if (watch_ == 0) return;
  {
    const core::runtime::GuardedLock lock(owner_.mutex);
    std::erase_if(owner_.watches, [this](const HangUpWatch& w) { return w.id == watch_; });
  }
  // A socket that a poll waits on stays open until that poll returns, whoever closes it.
  owner_.wake();
}

core::runtime::StopFlag ServedRequest::hang_up_flag() {
  if (flag_) return flag_;
  flag_ = core::runtime::make_stop_flag();
  {
    const core::runtime::GuardedLock lock(owner_.mutex);
    if (owner_.stopping) {
      flag_->store(true);
      return flag_;
    }
    watch_ = ++owner_.last_watch;
    owner_.watches.push_back({watch_, fd_, flag_});
  }
  owner_.wake();
  return flag_;
}

std::expected<std::unique_ptr<HttpConnections>, std::string> HttpConnections::listen(
    std::uint16_t port, Serve serve, core::runtime::JobGroup::Mark held) {
  auto impl = std::make_unique<Impl>(std::move(serve));
  impl->held = std::make_shared<core::runtime::JobGroup::Mark>(std::move(held));
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return std::unexpected(system_text());
  int yes = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listen_fd, SOMAXCONN) != 0) {
    return std::unexpected(system_text());
  }
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return std::unexpected(system_text());
  std::unique_ptr<HttpConnections> connections(new HttpConnections(std::move(impl)));
  if (auto started = connections->start_threads(); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return connections;
}

HttpConnections::HttpConnections(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<void, std::string> HttpConnections::start_threads() {
  Impl& self = *impl_;
  try {
    for (std::size_t i = 0; i < kWorkerCount; ++i) {
      self.workers.emplace_back([&self, held = self.held] { self.run_worker(); });
    }
    self.loop = std::thread([&self, held = self.held] { self.run_loop(); });
    self.held.reset();  // the threads' own now
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(self.mutex);
      self.stopping = true;
      self.loop_done = true;
    }
    self.work.notify_all();
    for (std::thread& worker : self.workers) worker.join();
    self.workers.clear();
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void HttpConnections::stop() {
  {
    const core::runtime::GuardedLock lock(impl_->mutex);
    impl_->stopping = true;
    for (const HangUpWatch& w : impl_->watches) w.flag->store(true);
  }
  impl_->wake();
}

HttpConnections::~HttpConnections() {
  stop();
  if (impl_->loop.joinable()) impl_->loop.join();
  for (std::thread& worker : impl_->workers) worker.join();
}

bool HttpConnections::ended() const {
  return impl_->ended.load();
}

void HttpConnections::Impl::run_loop() {
  std::vector<pollfd> polled;
  std::vector<HangUpWatch> watched;
  SteadyClock::time_point paused_until{};
  while (true) {
    {
      const core::runtime::GuardedLock lock(mutex);
      if (stopping) break;
      for (auto& c : returned) waiting.push_back(std::move(c));
      returned.clear();
      watched.clear();
      for (const HangUpWatch& w : watches) {
        if (!w.flag->load()) watched.push_back(w);
      }
    }
    SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point wake_at = now + kIdleConnectionTime;
    polled.clear();
    polled.push_back({wake_fd, POLLIN, 0});
    polled.push_back({now >= paused_until ? listen_fd : -1, POLLIN, 0});
    if (now < paused_until) wake_at = std::min(wake_at, paused_until);
    waiting_bytes = 0;
    for (const auto& c : waiting) waiting_bytes += c->in.size();
    for (const auto& c : waiting) {
      polled.push_back({c->fd, POLLIN, 0});
      wake_at = std::min(wake_at, c->deadline);
    }
    for (const HangUpWatch& w : watched) polled.push_back({w.fd, POLLRDHUP, 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
    if (::poll(polled.data(), polled.size(),
               static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) < 0 &&
        errno != EINTR) {
      break;
    }
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
    }
    const std::size_t first_watch = 2 + waiting.size();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if ((polled[first_watch + i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        watched[i].flag->store(true);
      }
    }
    now = SteadyClock::now();
    std::vector<std::unique_ptr<Connection>> still;
    still.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      std::unique_ptr<Connection>& c = waiting[i];
      if (polled[2 + i].revents != 0 && !on_readable(c)) continue;
      if (c && now < c->deadline) still.push_back(std::move(c));
    }
    waiting = std::move(still);
    if ((polled[1].revents & POLLIN) != 0 && !accept_all(paused_until)) break;
  }
  finish_loop();
}

bool HttpConnections::Impl::accept_all(SteadyClock::time_point& paused_until) {
  while (true) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
          return true;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          paused_until = SteadyClock::now() + kAcceptPause;
          return true;
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EFAULT:
          return false;
        default:  // this one connection failed
          continue;
      }
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Connection>(fd);
    c->deadline = SteadyClock::now() + kIdleConnectionTime;
    if (waiting.size() >= kMaxWaitingConnections) {
      auto nearest =
          std::min_element(waiting.begin(), waiting.end(),
                           [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
      waiting.erase(nearest);
    }
    waiting.push_back(std::move(c));
  }
}

bool HttpConnections::Impl::on_readable(std::unique_ptr<Connection>& c) {
  if (c->lingering) {
    ssize_t got = 0;
    while ((got = receive_into(*c)) > 0) c->used = c->in.size();
    return got == -1;
  }
  const bool started = !c->pending().empty();
  ssize_t got = -1;  // as receive_into: nothing read yet, which is not the end of the stream
  while (!request_whole(*c) && room_for_more(*c)) {
    const std::size_t before = c->in.size();
    got = receive_into(*c);
    if (got <= 0) break;
    waiting_bytes += c->in.size() - std::min(before, c->in.size());
  }
  if (!started && !c->pending().empty()) c->deadline = SteadyClock::now() + kRequestTime;
  // A client that has shut its side has sent what it will: cpp-httplib answers that.
  if (got == 0 && c->head) c->client_done = true;
  if (refused(*c)) {
    refuse(*c);
    return true;
  }
  if (request_whole(*c)) {
    hand_over(std::move(c));
    return false;
  }
  if (c->head && c->head->expect_size > 0 && !let_body_come(*c)) return false;
  return got == -1 && room_for_more(*c);
}

bool HttpConnections::Impl::room_for_more(const Connection& c) const {
  if (!c.head) return c.pending().size() <= kMaxHeadBytes;
  return body_bytes(c) <= kReadChunk || waiting_bytes <= kMaxWaitingBodyBytes;
}

bool HttpConnections::Impl::let_body_come(Connection& c) {
  // The interim answer is this layer's to send, so cpp-httplib must not send it again.
  c.in.erase(c.used + c.head->expect_offset, c.head->expect_size);
  c.head->head_bytes -= c.head->expect_size;
  c.head->expect_size = 0;
  const ssize_t wrote = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
  return wrote == static_cast<ssize_t>(kContinue.size());
}

void HttpConnections::Impl::hand_over(std::unique_ptr<Connection> c) {
  {
    const core::runtime::GuardedLock lock(mutex);
    ready.push_back(std::move(c));
  }
  work.notify_one();
}

// Takes in the connections that the backlog and the sockets already hold, so that every
// request sent before the stop, or as it lands, is answered.
void HttpConnections::Impl::finish_loop() {
  SteadyClock::time_point paused_until{};
  if (listen_fd >= 0) accept_all(paused_until);
  ::close(listen_fd);
  listen_fd = -1;
  {
    const core::runtime::GuardedLock lock(mutex);
    for (auto& c : returned) waiting.push_back(std::move(c));
    returned.clear();
  }
  std::vector<std::unique_ptr<Connection>> taken;
  for (auto& c : waiting) {
    if (!c->lingering) taken.push_back(std::move(c));
  }
  waiting.clear();
  std::vector<std::unique_ptr<Connection>> received = last_heads(std::move(taken));
  {
    const core::runtime::GuardedLock lock(mutex);
    for (auto& c : received) ready.push_back(std::move(c));
    loop_done = true;
  }
  work.notify_all();
  ended.store(true);
}

std::vector<std::unique_ptr<Connection>> HttpConnections::Impl::last_heads(
    std::vector<std::unique_ptr<Connection>> taken) {
  std::vector<std::unique_ptr<Connection>> received;
  const SteadyClock::time_point until = SteadyClock::now() + kClosingHeadTime;
  std::vector<pollfd> polled;
  while (true) {
    std::vector<std::unique_ptr<Connection>> still;
    for (auto& c : taken) {
      ssize_t got = -1;
      while (!head_complete(c->pending()) && c->pending().size() <= kMaxHeadBytes &&
             (got = receive_into(*c)) > 0) {
      }
      if (head_complete(c->pending())) {
        request_whole(*c);  // a refused one is answered as such
        received.push_back(std::move(c));
      } else if (got == 0 || got == -2) {
        // The client went without a whole request: nobody is left to answer.
      } else if (c->pending().size() > kMaxHeadBytes || (c->served > 0 && c->pending().empty())) {
        send_last(*c, server_closing());  // no request is on its way
      } else {
        still.push_back(std::move(c));
      }
    }
    taken = std::move(still);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
    if (taken.empty() || left.count() <= 0) break;
    polled.clear();
    for (const auto& c : taken) polled.push_back({c->fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), static_cast<int>(left.count())) < 0 &&
        errno != EINTR) {
      break;
    }
  }
  for (auto& c : taken) send_last(*c, server_closing());
  return received;
}

void HttpConnections::Impl::run_worker() {
  while (true) {
    std::unique_ptr<Connection> c;
    {
      core::runtime::GuardedLock lock(mutex);
      while (ready.empty() && !loop_done) work.wait(lock);
      if (ready.empty()) return;
      c = std::move(ready.front());
      ready.pop_front();
    }
    // The time spent waiting for a worker is not the client's: the rest of its request
    // has its own time from here.
    c->deadline = SteadyClock::now() + kRequestTime;
    serve_connection(std::move(c));
  }
}

void HttpConnections::Impl::serve_connection(std::unique_ptr<Connection> c) {
  while (true) {
    if (refused(*c)) {
      refuse(*c);
      return give_back(std::move(c));
    }
    ConnectionStream stream(*c);
    bool client_closes = false;
    const bool last = c->served + 1 >= kMaxRequestsPerConnection;
    bool kept = false;
    bool sound = false;
    {
      ServedRequest request(*this, c->fd);
      sound = serve(stream, request, last, client_closes);
      kept = request.kept();
    }
    ++c->served;
    if (!sound) return;
    if (!kept) {
      // The rest of the request may still be on its way: a close now would reset the
      // connection and could take the answer with it.
      ::shutdown(c->fd, SHUT_WR);
      c->lingering = true;
      c->deadline = SteadyClock::now() + kLingerTime;
      return give_back(std::move(c));
    }
    if (client_closes || last) return;
    c->compact();
    c->deadline = SteadyClock::now() + kRequestTime;
    next_request(*c);
    if (request_whole(*c)) continue;
    if (c->pending().empty()) c->deadline = SteadyClock::now() + kIdleConnectionTime;
    return give_back(std::move(c));
  }
}

void HttpConnections::Impl::give_back(std::unique_ptr<Connection> c) {
  {
    const core::runtime::GuardedLock lock(mutex);
    if (loop_done || stopping) return;  // closed here
    returned.push_back(std::move(c));
  }
  wake();
}

}  // namespace lumivane::core::mcp
