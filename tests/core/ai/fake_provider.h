#pragma once

// A provider's stand-in on 127.0.0.1 for the client tests: cpp-httplib routes that record
// every request they are sent and answer as the provider's published wire form does,
// whole or as server-sent events written piece by piece; and a bare listener that only
// counts the connections made to it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/clients.h"
#include "core/net/policy.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::ai::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  // As the client sent them, less the server's own entries (REMOTE_ADDR, ...).
  std::vector<std::pair<std::string, std::string>> headers;

  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (core::net::equal_ignoring_ascii_case(n, name)) return v;
    }
    return "(absent)";
  }
  std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
  }
};

class FakeProvider {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  void post(const std::string& path, Handler handler) {
    server_.routes().Post(path,
                          [this, handler](const httplib::Request& req, httplib::Response& res) {
                            record(req);
                            handler(req, res);
                          });
  }
  void start() { server_.start(); }
  std::string url(const std::string& path) const { return server_.url(path); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count() const { return requests().size(); }

  // Answers with `pieces` as a server-sent event stream, each piece written and flushed
  // on its own, `gap` apart.
  static void sse(httplib::Response& res, std::vector<std::string> pieces,
                  std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
    res.set_chunked_content_provider(
        "text/event-stream",
        [pieces = std::move(pieces), gap](std::size_t, httplib::DataSink& sink) {
          for (const std::string& p : pieces) {
            if (!sink.write(p.data(), p.size())) return false;
            if (gap.count() > 0) std::this_thread::sleep_for(gap);
          }
          sink.done();
          return true;
        });
  }

 private:
  void record(const httplib::Request& req) {
    RecordedRequest r{req.method, req.path, req.body, {}};
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      r.headers.emplace_back(name, value);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }

  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  // Last, so that it goes first: a handler still running records into the members above.
  lumivane::testing::LoopbackServer server_;
};

// Accepts connections on 127.0.0.1 and closes them at once, counting them.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            ++connections_;
            ::close(c);
          }
        }
      }
    });
  }
  ~ConnectionCounter() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Client tests start without proxies from the environment and leave local mode off.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override { set_local_mode(false); }

  // Switches local mode, keeping its diagnostic lines out of the test's output.
  static void set_local_mode(bool on) {
    ::testing::internal::CaptureStderr();
    core::net::set_local_mode(on);
    ::testing::internal::GetCapturedStderr();
  }

  static core::net::HttpClient cloud_http() {
    return core::net::http_client_for(core::net::NetPurpose::CloudAi);
  }
};

}  // namespace lumivane::core::ai::testing
