/*
 * Puts a set of questions to a decisions service and returns one merged decision. Work moves from
 * the coroutine to a blocking function, which answers forced choices itself, builds the body in
 * the service's dialect, sends it with a bounded number of retries and parses the reply. Each
 * exchange checks the address and the key's protection before anything is sent. The stop flag is
 * passed to every exchange and every wait, so a stop ends the call between attempts as well as
 * during one.
 */
#include "core/ai/decisions/client.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/ai/provider_error.h"
#include "core/ai/transport/exchange.h"
#include "core/ai/transport/stoppable_request.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "core/runtime/stop_flag.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

using Clock = std::chrono::steady_clock;

// Limits one exchange, not the whole decision: with three attempts and two waits of at most 5
// seconds, a call can take about 70 seconds.
constexpr std::chrono::seconds kExchangeLimit{20};
constexpr std::chrono::milliseconds kFirstBackoff{400};
constexpr std::chrono::seconds kLongestWait{5};
// Counts the first try too, so there are at most two waits.
constexpr int kAttempts = 3;

constexpr std::string_view kUnreadableText =
    "The navigator service returned an answer that could not be read.";
constexpr std::string_view kKeyInClear =
    "The navigator service address must start with https://, so that its key is not sent in "
    "the clear.";

ModelCallError failure(core::FailureKind kind, std::string_view text) {
  return {kind, std::string(text)};
}

// Only these statuses are tried again; any other, such as 500, ends the decision at once.
bool is_busy(std::uint16_t status) {
  return status == 429 || status == 503 || status == 529;
}

// The attempt number counts from 1, and the service's own delay goes before the doubling one. Zero
// or a negative delay counts as none given.
std::chrono::milliseconds wait_before(int next_attempt, const std::optional<double>& retry_after) {
  if (retry_after && *retry_after > 0) {
    // Capped while still a double, so a huge header value cannot overflow the integer conversion.
    // Rounding up avoids asking again too early: 0.0015 seconds becomes 2 ms, and 30 seconds
    // becomes 5000 ms.
    const double ms = std::min(*retry_after * 1000.0, 5000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms)));
  }
  // Doubles from the first backoff: 400 ms before the second try, 800 ms before the third.
  return kFirstBackoff * (1 << (next_attempt - 1));
}

class OlvoDecider final : public Decider {
 public:
  OlvoDecider(DecisionsConfig config, core::net::HttpClient http, DecisionsWait wait)
      : config_(std::move(config)), http_(std::move(http)), wait_(std::move(wait)) {}

  const std::string& model() const override { return config_.model; }
  // The question-map request has no field for images, so only the list dialect can report support.
  bool supports_images() const override {
    return config_.service == DecisionsService::openai && config_.vision.value_or(true);
  }

  core::runtime::Task<ModelResult<Decision>> decide(json::Value state,
                                                    std::vector<DecisionQuestion> questions,
                                                    std::vector<DecisionImage> images,
                                                    core::runtime::StopFlag stop) const override {
    // The lambda borrows the parameters, which live in this coroutine's frame; awaiting the result
    // here keeps them alive until the blocking work ends.
    auto deciding = core::runtime::run_blocking(
        [&]() { return request_olvo_decision(state, questions, images, *stop); });
    auto result = co_await deciding;
    // Two layers of failure: the outer one means the blocking run itself failed and is reported as
    // internal, while the inner one is the decision's own result and passes through unchanged.
    if (!result)
      co_return std::unexpected(
          ModelCallError{core::FailureKind::internal, std::move(result.error())});
    co_return std::move(*result);
  }

 private:
  ModelResult<Decision> request_olvo_decision(const json::Value& state,
                                              const std::vector<DecisionQuestion>& questions,
                                              const std::vector<DecisionImage>& images,
                                              const std::atomic<bool>& stop) const;

  DecisionsConfig config_;
  core::net::HttpClient http_;
  DecisionsWait wait_;
};

ModelResult<Decision> OlvoDecider::request_olvo_decision(
    const json::Value& state, const std::vector<DecisionQuestion>& questions,
    const std::vector<DecisionImage>& images, const std::atomic<bool>& stop) const {
  const auto start = Clock::now();
  const bool openai = config_.service == DecisionsService::openai;
  Decision decision;
  std::vector<DecisionQuestion> to_send;
  for (const DecisionQuestion& q : questions) {
    // A choice with a single option has only one possible answer, so it is answered here with
    // probability and confidence 1 and never sent. A choice without options is still sent, as are
    // single options in the question-map dialect.
    if (openai && q.kind == DecisionQuestion::Kind::choice && q.choices.size() == 1) {
      const std::string& value = q.choices.begin()->key;
      json::Object probabilities;
      probabilities.insert_or_assign(value, json::Value(std::uint64_t{1}));
      json::Object answer;
      answer.insert_or_assign("type", json::Value("choice"));
      answer.insert_or_assign("choice", json::Value(value));
      answer.insert_or_assign("probabilities", json::Value(std::move(probabilities)));
      answer.insert_or_assign("confidence", json::Value(std::uint64_t{1}));
      decision.answers.insert_or_assign(q.name, json::Value(std::move(answer)));
    } else {
      to_send.push_back(q);
    }
  }
  // With every question settled locally, or none asked, no request is made: usage stays absent,
  // the elapsed time stays 0 and the configured model is named.
  if (openai && to_send.empty()) {
    decision.model = config_.model;
    return decision;
  }
  json::Value body;
  if (openai) {
    auto built = build_olvo_request(config_.model, state, to_send, images);
    if (!built)
      return std::unexpected(
          ModelCallError{core::FailureKind::invalid_data, std::move(built.error())});
    body = std::move(*built);
  } else {
    // Images are not passed on in this dialect; callers can ask supports_images first.
    body = build_olvo_question_map_request(config_.model, state, to_send);
  }

  DecisionsResponse response;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Checked before each attempt, so a stop that is already set prevents even the first request.
    if (stop.load()) return std::unexpected(ModelCallError::stopped());
    auto sent = send_olvo_request(http_, config_.endpoint, config_.api_key, body, stop);
    // Transport failures are not retried; only a busy status leads to another attempt.
    if (!sent) return std::unexpected(std::move(sent.error()));
    response = std::move(*sent);
    // The last attempt leaves the loop even when busy, without a pointless wait, so its status
    // becomes the error below.
    if (!is_busy(response.status) || attempt + 1 == kAttempts) break;
    if (wait_(wait_before(attempt + 1, response.retry_after), stop))
      return std::unexpected(ModelCallError::stopped());
  }
  // Checked before parsing, so an error page is reported by its status and not as an unreadable
  // answer.
  if (response.status < 200 || response.status > 299)
    return std::unexpected(olvo_http_error(response.status));

  const std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                              response.body.size());
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(failure(core::FailureKind::invalid_data, kUnreadableText));
  auto answers = openai ? parse_olvo_answers(*parsed) : parse_olvo_answer_map(*parsed);
  if (!answers)
    return std::unexpected(
        ModelCallError{core::FailureKind::invalid_data, std::move(answers.error())});
  // Joins the service's answers to those settled locally; on an equal name the service's answer
  // replaces the local one.
  for (const json::Member& m : answers->answers) decision.answers.insert_or_assign(m.key, m.value);
  decision.model = std::move(answers->model);
  decision.usage = std::move(answers->usage);
  const auto elapsed = Clock::now() - start;
  // Covers building the body, all attempts and the waits between them, not just the last exchange.
  decision.elapsed_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return decision;
}

}  // namespace

std::optional<double> parse_retry_after(std::string_view text) {
  // The bytes are read as unsigned so that those above 0x7E are refused; as signed chars they
  // could be negative.
  for (const unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must use up the whole text, so "2.5" gives 2.5 but "2.5s" gives none. The finite
  // check is needed because from_chars also accepts "inf" and "nan".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds))
    return std::nullopt;
  return seconds;
}

ModelCallError olvo_http_error(std::uint16_t status) {
  const core::FailureKind kind = provider_status_kind(status);
  switch (status) {
    case 401:
      return {kind, "The navigator service rejected its key."};
    case 402:
      return {kind, "The navigator service needs more credits."};
    case 429:
      return {kind, "The navigator service is at its rate limit."};
    default:
      return {kind, "The navigator service returned HTTP " + std::to_string(status) + "."};
  }
}

ModelResult<DecisionsResponse> send_olvo_request(const core::net::HttpClient& http_client,
                                                 const std::string& endpoint,
                                                 const std::string& key, const json::Value& body,
                                                 const std::atomic<bool>& stop) {
  // Address, local mode and key protection are checked in this order before the transfer starts,
  // so a refused request sends nothing.
  const auto url = core::net::parse_url(endpoint);
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    return std::unexpected(
        failure(core::FailureKind::invalid_data, "The navigator service address is not valid."));
  if (!core::net::refuse_url_in_local_mode(core::net::NetPurpose::CommandRouting, *url))
    return std::unexpected(
        failure(core::FailureKind::blocked,
                core::net::Blocked{core::net::NetPurpose::CommandRouting}.text()));
  core::net::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = core::net::bytes_of(json::to_json(body));
  // Needs the finished request, since it judges the address together with the headers that carry
  // the key.
  if (sends_key_in_clear(request))
    return std::unexpected(failure(core::FailureKind::refused, kKeyInClear));

  // The sentences follow the transfer's own cases; the kind is the transfer's.
  const auto transport_failure = [](const core::net::TransferError& e) -> ModelCallError {
    const core::FailureKind kind = e.failure.kind;
    if (kind == core::FailureKind::stopped) return ModelCallError::stopped();
    if (kind == core::FailureKind::blocked)
      return failure(kind, core::net::Blocked{core::net::NetPurpose::CommandRouting}.text());
    // A stalled transfer is also of the timed-out kind, but gets the general sentence below while
    // keeping its kind.
    if (kind == core::FailureKind::timed_out && e.cause != core::net::TransferError::Cause::stalled)
      return failure(kind, "The navigator service did not answer in time.");
    return failure(kind, "Could not reach the navigator service.");
  };
  auto exchange = Exchange::start(http_client, std::move(request));
  auto head = exchange->race_http_send_with_stop(stop);
  // The head must arrive before the body can be read; a failure in either half goes through the
  // same mapping.
  if (!head) return std::unexpected(transport_failure(head.error()));
  auto rest = exchange->race_body_with_stop(stop, kMaxReplyBodyBytes, false);
  if (!rest) return std::unexpected(transport_failure(rest.error()));
  DecisionsResponse response;
  // Clamped before narrowing, so an out-of-range status cannot wrap into a valid one: 65736 would
  // otherwise become 200.
  response.status = static_cast<std::uint16_t>(std::clamp(head->status, 0, 65535));
  if (const std::string* retry = head->header("retry-after"))
    response.retry_after = parse_retry_after(*retry);
  response.body = std::move(*rest);
  return response;
}

std::shared_ptr<const Decider> new_decider(DecisionsConfig config,
                                           core::net::HttpClient http_client, DecisionsWait wait) {
  return std::make_shared<OlvoDecider>(std::move(config), std::move(http_client), std::move(wait));
}

std::expected<std::shared_ptr<const Decider>, std::string> new_decider(DecisionsConfig config) {
  auto http = core::net::http_client_builder_for(core::net::NetPurpose::CommandRouting)
                  .total_timeout(kExchangeLimit)
                  .build();
  if (!http) return std::unexpected(std::move(http.error()));
  // The wait returns true when the stop was set, which the retry loop takes as the end of the
  // call.
  return new_decider(std::move(config), std::move(*http),
                     [](std::chrono::milliseconds d, const std::atomic<bool>& stop) {
                       return core::runtime::sleep_unless_stopped(stop, d);
                     });
}

}  // namespace lumivane::core::ai
