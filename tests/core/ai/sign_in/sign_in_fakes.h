#pragma once

// What the sign-in tests share: a clock the test moves, JSON web tokens made from
// claims, and a browser that visits the loopback pages.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/sign_in/sign_in_clock.h"
#include "protocol/json/json.h"
#include "protocol/text/base64.h"
#include "tests/support/json_text.h"

namespace lumivane::core::ai::testing {

// The parsed JSON text; null (and a failed test) when it does not parse.
inline json::Value json_value(std::string_view text) {
  return lumivane::testing::parsed(text);
}

class ManualClock final : public SignInClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return start_ + std::chrono::seconds(offset_.load());
  }
  std::int64_t unix_seconds() const override { return unix_.load() + offset_.load(); }
  void advance(std::chrono::seconds by) { offset_ += by.count(); }
  void set_unix(std::int64_t seconds) { unix_ = seconds; }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_{0};
  std::atomic<std::int64_t> unix_{1'700'000'000};
};

inline std::string make_jwt(std::string_view claims_json) {
  const auto part = [](std::string_view text) {
    return text::encode_base64url(std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  return part(R"({"alg":"RS256"})") + "." + part(claims_json) + ".c2lnbmF0dXJl";
}

// A browser at the loopback server: plain GETs, redirects not followed.
struct Browser {
  explicit Browser(int port) : client("127.0.0.1", port) {
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    client.set_url_encode(false);
  }
  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    return client.Get(target.c_str(), headers);
  }
  httplib::Client client;
};

}  // namespace lumivane::core::ai::testing
