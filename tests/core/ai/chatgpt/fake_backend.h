#pragma once

// The ChatGPT backend and its sign-in service on loopback, as the client sees them.

#include <httplib.h>
#include <zstd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/core/net/test_servers.h"

namespace lumivane::core::ai::testing {

// Keeps every POST and answers each with the next status of its script (200 once the
// script is used up). A 200 is answered by `reply` when it is set, else by one event.
// The token endpoint answers every refresh with "at-2".
class FakeBackend {
 public:
  FakeBackend() {
    issuer_.routes().Post("/oauth/token", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++refreshes_;
      res.set_content(R"({"access_token":"at-2"})", "application/json");
    });
    issuer_.start();
    backend_.routes().Post("/backend-api/codex/responses", [this](const httplib::Request& req,
                                                                  httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      res.status = statuses_.empty() ? 200 : statuses_.front();
      if (!statuses_.empty()) statuses_.erase(statuses_.begin());
      if (res.status == 200 && reply_) {
        reply_(res);
      } else {
        res.set_content(res.status == 200 ? "data: {}\n\n" : "{}", "text/event-stream");
      }
    });
    backend_.start();
  }
  std::string base() const { return backend_.url("/backend-api/codex/"); }
  std::string issuer() const { return issuer_.url(""); }

  lumivane::testing::LoopbackServer issuer_;
  lumivane::testing::LoopbackServer backend_;
  std::mutex mutex_;
  std::vector<int> statuses_;
  std::function<void(httplib::Response&)> reply_;
  std::vector<httplib::Request> seen_;
  int refreshes_ = 0;
};

inline std::string decompressed(const std::string& body) {
  const auto size = ZSTD_getFrameContentSize(body.data(), body.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "(not zstd)";
  std::string out(size, '\0');
  const auto n = ZSTD_decompress(out.data(), out.size(), body.data(), body.size());
  return ZSTD_isError(n) ? "(bad zstd)" : out.substr(0, n);
}

}  // namespace lumivane::core::ai::testing
