#pragma once

// Voice mode's settings and the session token: the long-lived Audrix API key is
// exchanged, once per session, for a short-lived token that the listening connection
// presents instead.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/net/client.h"
#include "protocol/settings/settings_values.h"

namespace lumivane::core::voice {

inline constexpr std::string_view kDefaultVoiceBaseUrl = "https://api.audrix.io";
inline constexpr std::string_view kDefaultSpeechModel = "soniox/stt-rt-v5";

struct VoiceConfig {
  std::string api_key;   // trimmed, never empty
  std::string base_url;  // trimmed, without trailing "/"
  std::string model;     // trimmed, never empty
  std::vector<std::string> fallbacks;
  friend bool operator==(const VoiceConfig&, const VoiceConfig&) = default;
};

// None when voice mode is not configured (no API key).
std::optional<VoiceConfig> read_voice_config(const settings::SettingsValues& settings);

struct VoiceTicket {
  std::string token;
  std::optional<std::string> expires_at;
  std::string base_url;
  std::string model;
  std::vector<std::string> fallbacks;
};

// The reply of the token exchange, or none for a transport failure.
struct TokenReply {
  std::uint16_t status = 0;
  std::string body;
};

// The ticket, or why not, for what the exchange gave: unreachable without a reply,
// unauthorised for a refused key, invalid data for a reply that holds no token, refused
// for any other failure.
std::expected<VoiceTicket, core::Failure> judge_token_reply(const std::optional<TokenReply>& reply,
                                                            const VoiceConfig& config);

// Starts the exchange; none for a transport failure (a stop request included).
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::optional<TokenReply> request_voice_token(const VoiceConfig& config,
                                                        std::stop_token stop) = 0;
};

// POSTs {"ttl_seconds":60} to base + "/v1/tokens" with the key as Bearer, within 10 s.
// The key only ever goes over https, or plain http to this computer.
class HttpTokenSource final : public TokenSource {
 public:
  explicit HttpTokenSource(net::HttpClient client) : client_(std::move(client)) {}
  std::optional<TokenReply> request_voice_token(const VoiceConfig& config,
                                                std::stop_token stop) override;

 private:
  net::HttpClient client_;
};

// The client of the token exchange: purpose voice mode, 10 s for the whole exchange, no
// redirects (the key must not follow one), and the authorities named by
// LUMIVANE_DEV_VOICE_CA when a test sets it. Fails as internal when the client library
// cannot start.
std::expected<net::HttpClient, core::Failure> build_voice_http_client();

}  // namespace lumivane::core::voice
