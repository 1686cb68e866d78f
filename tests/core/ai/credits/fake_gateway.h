#pragma once

// The credits gateway on loopback: each route answers with the status and body the test
// sets and records what it was sent.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/core/net/test_servers.h"

namespace lumivane::core::ai::testing {

class FakeGateway {
 public:
  struct Seen {
    std::string method, path, authorization, content_type, body;
  };

  FakeGateway() {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      if (during_request) during_request();
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                       req.get_header_value("Content-Type"), req.body});
      const auto& [status, body] = answers_[req.method + " " + req.path];
      res.status = status == 0 ? 404 : status;
      res.set_content(body, "application/json");
    };
    server_.routes().Post("/gw/connect/token", handler);
    server_.routes().Get("/gw/key", handler);
    server_.routes().Delete("/gw/key", handler);
    server_.routes().Get("/gw/plan", handler);
    server_.start();
  }

  // Runs while each request is being answered; set before the first request.
  std::function<void()> during_request;

  std::string base() const { return server_.url("/gw"); }
  void answer(const std::string& route, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[route] = {status, std::move(body)};
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  lumivane::testing::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Seen> seen_;
};

}  // namespace lumivane::core::ai::testing
