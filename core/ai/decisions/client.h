#pragma once

// The decisions client: named questions about a situation put to a decisions service,
// one probability per yes-or-no question and one per option of a choice. Its messages
// speak of "the navigator service", its only user. Three kinds of service stand behind
// it: OpenAI's decisions endpoint (the question-list dialect, images sent), and
// OpenRouter's (the credits gateway's too) and Pravix's (the question-map dialect).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/decisions/forms.h"
#include "core/ai/model_client.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

enum class DecisionsService : std::uint8_t { openrouter, pravix, openai };

struct DecisionsConfig {
  std::string api_key;   // sent as the bearer key
  std::string model;     // the model the request names
  std::string endpoint;  // the complete URL every request is posted to
  DecisionsService service = DecisionsService::openrouter;
  std::optional<bool> vision;  // `openai` only; absent counts as yes
};

struct Decision {
  std::string model;  // as the service reports it, or the configured one without a request
  json::Object answers;
  std::optional<json::Value> usage;
  std::uint64_t elapsed_ms = 0;
};

// What one exchange yields.
struct DecisionsResponse {
  std::optional<double> retry_after;  // seconds, from a decimal "retry-after" header
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
};

// The wait between two attempts: sleeps `duration` unless `stop` is set first; answers
// whether it was. Tests put in one that only records.
using DecisionsWait = std::function<bool(std::chrono::milliseconds, const std::atomic<bool>&)>;

class Decider {
 public:
  virtual ~Decider() = default;
  virtual const std::string& model() const = 0;
  virtual bool supports_images() const = 0;
  virtual core::runtime::Task<ModelResult<Decision>> decide(json::Value state,
                                                            std::vector<DecisionQuestion> questions,
                                                            std::vector<DecisionImage> images,
                                                            core::runtime::StopFlag stop) const = 0;
};

// With an HTTP client of the purpose command routing (a 20-second limit on each whole
// exchange); the policy's "Could not start the HTTP client: " text when none can be made.
std::expected<std::shared_ptr<const Decider>, std::string> new_decider(DecisionsConfig config);
// With a given client and wait, for callers that bring their own.
std::shared_ptr<const Decider> new_decider(DecisionsConfig config,
                                           core::net::HttpClient http_client, DecisionsWait wait);

// One exchange: the endpoint checked ("The navigator service address is not valid."),
// the local-mode rule of command routing (loopback exempt), the key only over https or
// to this computer, then the POST raced against `stop`.
ModelResult<DecisionsResponse> send_olvo_request(const core::net::HttpClient& http_client,
                                                 const std::string& endpoint,
                                                 const std::string& key, const json::Value& body,
                                                 const std::atomic<bool>& stop);

// The failure of an unsuccessful status, of the status's kind (`provider_status_kind`).
ModelCallError olvo_http_error(std::uint16_t status);

// A "retry-after" value in seconds: visible ASCII and tabs only, trimmed, a decimal
// number; none for any other form (an HTTP date included).
std::optional<double> parse_retry_after(std::string_view text);

}  // namespace lumivane::core::ai
