#pragma once

// The connections of the loopback HTTP server, apart from the reading and answering of
// requests (cpp-httplib's, see mcp_http_server.cpp). cpp-httplib (0.11) gives every
// accepted connection a thread of its pool for the connection's whole life, from its
// first byte and through keep-alive; its timeouts bound each single read, not a request,
// so a client that sends a byte now and then keeps the thread; and nothing tells a
// handler that its client hung up. Here instead:
//  - one thread accepts the connections and reads each request whole, head and body (as
//    its head frames it: chunked, by length, or for a POST to the end of the stream; it
//    sends "100 Continue" itself), without a worker, and drops a connection whose request
//    is not whole within a short time of its first byte, or that stays idle too long;
//  - a request whose head or chunked body its framing refuses (request_framing.h) is
//    answered by that thread at once, and its connection ends;
//  - a whole request goes to one of a fixed pool of workers, which answers it, so that no
//    client holds a worker by holding back its body;
//  - while a worker answers, the same thread watches the connection, so that a request
//    learns at once that its client hung up;
//  - a connection ended before its request was read whole is shut for writing and drained
//    by that thread, so that the client reads the answer rather than a reset;
//  - a stop answers every request already received, and every connection already taken:
//    its request when the head comes within a short time, else 503 "Lumivane is
//    closing."; none is closed without a byte.
// Its threads count as one job of the group whose mark it is given, from the start until
// the last of them has ended, so that the end of the program, which stops the server and
// joins the tree of jobs, waits for them.
// Accepted sockets have TCP_NODELAY: an answer written in parts goes out at once rather
// than waiting for the client's delayed acknowledgement.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/job_group.h"
#include "core/runtime/stop_flag.h"

namespace httplib {
class Stream;
}

namespace lumivane::core::mcp {

// How long a connection may wait for its next request, and how many it may carry.
inline constexpr std::chrono::seconds kIdleConnectionTime{5};
inline constexpr std::size_t kMaxRequestsPerConnection = 100;

class ServedRequest;

class HttpConnections {
 public:
  // Reads one request from `stream` and writes its answer there; answers whether the
  // connection is still sound. `last` asks the answer to announce that the connection
  // ends; `client_closes` is set when the client asked for that. Runs on the workers,
  // several at once.
  using Serve = std::function<bool(httplib::Stream& stream, ServedRequest& request, bool last,
                                   bool& client_closes)>;

  // Listens on 127.0.0.1 at `port`, with SO_REUSEADDR only (SO_REUSEPORT would let a
  // second program share the port), and starts serving. Fails with the system's text.
  // Its threads hold `held` until the last of them has ended.
  static std::expected<std::unique_ptr<HttpConnections>, std::string> listen(
      std::uint16_t port, Serve serve, core::runtime::JobGroup::Mark held);

  // Stops accepting and sets the flag of every request being served, and returns: the
  // threads then answer every connection taken (see above) and end. Safe from any thread,
  // more than once.
  void stop();
  // Stops, and waits for the threads.
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // True once the accepting thread has ended, whether stopped or on its own.
  bool ended() const;

  struct Impl;

 private:
  explicit HttpConnections(std::unique_ptr<Impl> impl);
  // Starts the workers and the loop. When the system refuses a thread, those started end
  // and are joined, and the failure is the system's text.
  std::expected<void, std::string> start_threads();
  std::unique_ptr<Impl> impl_;
};

// The request that a worker serves, as its handler sees it; it lives as long as the
// serving of that one request.
class ServedRequest {
 public:
  ServedRequest(HttpConnections::Impl& owner, int fd) : owner_(owner), fd_(fd) {}
  ~ServedRequest();
  ServedRequest(const ServedRequest&) = delete;
  ServedRequest& operator=(const ServedRequest&) = delete;

  // The request was read whole: its connection may carry the next one. Without this the
  // connection ends after the answer, and what the client still sends is discarded.
  void keep_connection() { keep_ = true; }
  bool kept() const { return keep_; }

  // A flag that is set as soon as the client hangs up (or shuts its side), or the server
  // stops, while this request is served. The same flag at every call.
  core::runtime::StopFlag hang_up_flag();

 private:
  HttpConnections::Impl& owner_;
  int fd_;
  bool keep_ = false;
  core::runtime::StopFlag flag_;
  std::uint64_t watch_ = 0;
};

}  // namespace lumivane::core::mcp
