/*
 * Turns the settings into a voice configuration, exchanges its key for a session token, and judges
 * the answer. read_voice_config yields the configuration; HttpTokenSource sends it through the
 * client from build_voice_http_client and hands back the raw status and body, or none;
 * judge_token_reply makes a ticket or a failure of that. Sending decides nothing about the reply,
 * so the verdict can be reached without a network. The ticket copies the address, model and
 * fallbacks, so later steps need neither the configuration nor the key.
 */
#include "core/voice/voice_config.h"

#include <cstdint>
#include <span>

#include "core/net/clients.h"
#include "core/net/url.h"
#include "core/runtime/environment.h"
#include "protocol/json/json.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::voice {

namespace {

// The view borrows the map's text, so it must not outlive the settings. A setting that is present
// but empty comes back as an empty view, not as none; callers test for both.
std::optional<std::string_view> setting_text(const settings::SettingsValues& settings,
                                             std::string_view key) {
  const auto it = settings.find(std::string(key));
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

std::string_view trim_setting(std::string_view text) {
  return lumivane::text::trim_white_space(text);
}

}  // namespace

std::optional<VoiceConfig> read_voice_config(const settings::SettingsValues& settings) {
  if (settings.empty()) return std::nullopt;
  const auto key = setting_text(settings, "AUDRIX_API_KEY");
  if (!key || trim_setting(*key).empty()) return std::nullopt;
  VoiceConfig config;
  config.api_key = std::string(trim_setting(*key));
  auto base = setting_text(settings, "AUDRIX_BASE_URL");
  std::string_view url = base && !base->empty() ? *base : kDefaultVoiceBaseUrl;
  // Trimming comes first, as a space after the last slash would stop the loop below at once.
  // Without the slashes, appending "/v1/tokens" gives exactly one.
  url = trim_setting(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  config.base_url = std::string(url);
  const auto model = setting_text(settings, "AUDRIX_MODEL");
  config.model = model && !trim_setting(*model).empty() ? std::string(trim_setting(*model))
                                                        : std::string(kDefaultSpeechModel);
  if (const auto fallbacks = setting_text(settings, "AUDRIX_FALLBACKS")) {
    std::string_view rest = *fallbacks;
    // "a, ,b," yields "a" and "b": blank pieces are skipped, order and duplicates are kept.
    // Without a comma, substr takes the whole rest, so the last piece is handled before the loop
    // ends.
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = trim_setting(rest.substr(0, comma));
      if (!piece.empty()) config.fallbacks.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return config;
}

std::expected<VoiceTicket, core::Failure> judge_token_reply(const std::optional<TokenReply>& reply,
                                                            const VoiceConfig& config) {
  using core::FailureKind;
  if (!reply) {
    return std::unexpected(
        core::Failure{FailureKind::unreachable, "Could not reach Audrix. Try again."});
  }
  const auto parsed = json::parse(reply->body);
  // A body that is no JSON object leaves both pointers null and the status decides below, so a 401
  // with a plain text page still reads as a refused key.
  const json::Object* object =
      parsed && parsed->kind() == json::Value::Kind::object ? &parsed->as_object() : nullptr;
  const json::Value* token = object ? object->find("token") : nullptr;
  // A token counts only with a 2xx status; one inside a 403 reply is ignored.
  if (token && token->kind() == json::Value::Kind::string && reply->status >= 200 &&
      reply->status <= 299) {
    if (token->as_string().empty())
      return std::unexpected(core::Failure{FailureKind::refused, "Voice mode is unavailable."});
    VoiceTicket ticket{token->as_string(), std::nullopt, config.base_url, config.model,
                       config.fallbacks};
    // An absent or non-string expiry leaves expires_at empty and does not spoil the ticket.
    if (const json::Value* expires = object->find("expires_at");
        expires && expires->kind() == json::Value::Kind::string) {
      ticket.expires_at = expires->as_string();
    }
    return ticket;
  }
  switch (reply->status) {
    case 401:
    case 403:
      return std::unexpected(core::Failure{FailureKind::unauthorised,
                                           "Audrix rejected the API key. Check AUDRIX_API_KEY."});
    case 402:
      return std::unexpected(core::Failure{FailureKind::refused, "Audrix is out of credits."});
    default: {
      // No failure status, yet no token (a success without one, or a reply past its
      // bound): an answer that does not read as one.
      const bool unreadable = reply->status < 300;
      // A 200 without a token gives invalid_data; a 302 or a 500 gives refused.
      return std::unexpected(
          core::Failure{unreadable ? FailureKind::invalid_data : FailureKind::refused,
                        "Audrix could not start a voice session."});
    }
  }
}

std::optional<TokenReply> HttpTokenSource::request_voice_token(const VoiceConfig& config,
                                                               std::stop_token stop) {
  const std::string address = config.base_url + "/v1/tokens";
  const auto url = net::parse_url(address);
  if (!url) return std::nullopt;
  // The key in clear only to this computer.
  if (url->scheme != "https" && !(url->scheme == "http" && net::is_loopback(*url))) {
    return std::nullopt;
  }
  // This check also comes before the request is built, so a refused address never receives the
  // key.
  if (!net::refuse_url_in_local_mode(net::NetPurpose::VoiceMode, *url)) return std::nullopt;
  net::Request request;
  request.method = "POST";
  request.url = address;
  request.headers = {{"Authorization", "Bearer " + config.api_key},
                     {"Content-Type", "application/json"}};
  request.body = net::bytes_of(R"({"ttl_seconds":60})");
  // A token reply is a few hundred bytes; one past a mebibyte is read as unreadable, not
  // as a connection that failed, and keeps its status, which alone judges a refusal.
  constexpr std::size_t kMaxBody = 1u << 20;
  std::uint16_t status = 0;
  std::string body;
  bool too_large = false;
  net::ResponseSink sink;
  sink.on_head = [&](const net::ResponseHead& head) {
    // Kept here because a stream cut short by on_data returns no head to read the status from.
    status = static_cast<std::uint16_t>(head.status);
    return true;
  };
  sink.on_data = [&](std::span<const std::uint8_t> piece) {
    // Comparing with the room left cannot wrap, since body never grows past the bound: with
    // 1,048,000 bytes held, 576 more fit and a piece of 577 stops the stream.
    if (piece.size() > kMaxBody - body.size()) {
      too_large = true;
      return false;
    }
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  };
  auto head = client_.stream(request, sink, stop);
  if (!head) {
    if (too_large) return TokenReply{status, {}};
    return std::nullopt;
  }
  return TokenReply{static_cast<std::uint16_t>(head->status), std::move(body)};
}

std::expected<net::HttpClient, core::Failure> build_voice_http_client() {
  auto builder = net::http_client_builder_for(net::NetPurpose::VoiceMode);
  builder.total_timeout(std::chrono::seconds(10)).redirects(net::RedirectPolicy::none());
  // Read once, at the first call; a later change of the variable has no effect in this process.
  static const std::optional<std::string> ca =
      runtime::environment_variable("LUMIVANE_DEV_VOICE_CA");
  if (ca && !ca->empty()) builder.ca_bundle(*ca);
  auto client = builder.build();
  if (!client) return std::unexpected(core::Failure{core::FailureKind::internal, client.error()});
  return std::move(*client);
}

}  // namespace lumivane::core::voice
