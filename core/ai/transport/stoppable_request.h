#pragma once

// Sending a provider request and reading its answer, every wait raced against the
// caller's stop flag (exchange.h). The chat-completions and Anthropic clients send with
// `send_stoppable_request`; the Responses client has a sending step of its own over the
// same `open_provider_response`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/model_client.h"
#include "core/ai/transport/exchange.h"
#include "core/net/client.h"
#include "core/runtime/task.h"

namespace lumivane::core::ai {

// A provider's answer with a status from 200 to 299, its body not yet read.
struct ProviderResponse {
  core::net::ResponseHead head;
  std::unique_ptr<Exchange> exchange;
};

// Turns a refused call's status and body text into the call's failure: its kind and the
// user's text.
using ProviderErrorMapper =
    std::function<ModelCallError(std::uint16_t status, std::string_view body)>;
// Turns a send that got no answer (stopped excepted) into the call's failure.
using SendFailureMapper = std::function<ModelCallError(const core::net::TransferError& error)>;

// `map_transport_error` as the failure.
ModelCallError map_send_failure(const core::net::TransferError& error);

// How much of a refused call's body is read for its message, and the largest whole
// answer read at once.
inline constexpr std::size_t kMaxErrorBodyBytes = 1u << 20;
inline constexpr std::size_t kMaxReplyBodyBytes = 64u << 20;

// The text for a key that would travel in the clear: keys go only over https, or over
// plain http to this computer.
inline constexpr std::string_view kKeyInClearText =
    "The AI provider address must start with https://, so that the API key is not sent in "
    "the clear.";

// Whether `request` carries a key (an `Authorization` or `x-api-key` header) to an
// address that is neither https nor on this computer.
bool sends_key_in_clear(const core::net::Request& request);

// Runs `work` on the blocking pool; an exception it throws becomes an `internal` failure.
template <class F>
auto run_model_blocking(F work) -> core::runtime::Task<std::invoke_result_t<F&>> {
  auto running = core::runtime::run_blocking(std::move(work));
  auto result = co_await running;
  if (!result)
    co_return std::unexpected(
        ModelCallError{core::FailureKind::internal, std::move(result.error())});
  co_return std::move(*result);
}

// Blocking: a stop flag already set gives `stopped` and sends nothing; a key in the
// clear gives `kKeyInClearText` (refused); otherwise sends and waits for the head. A
// failed send is `map_failure` of the error; a status outside 200 to 299 reads up to
// `kMaxErrorBodyBytes` of the body (raced too; a failed read counts as empty) and gives
// `map_error` of the status and its text.
ModelResult<ProviderResponse> open_provider_response(
    const core::net::HttpClient& client, core::net::Request request, const std::atomic<bool>& stop,
    const ProviderErrorMapper& map_error, const SendFailureMapper& map_failure = map_send_failure);

// Blocking: the whole body as one JSON value (white space around it allowed); a failed
// read gives `map_transport_error`, a body that is not JSON the same sentence about it
// ("The AI request failed: the answer is not JSON (...).") as `invalid_data`.
ModelResult<json::Value> read_provider_json(ProviderResponse& response,
                                            const std::atomic<bool>& stop);

// The network policy's local-mode rule for cloud AI, with its loopback exemption; then
// `open_provider_response` with `map_provider_error`.
core::runtime::Task<ModelResult<ProviderResponse>> send_stoppable_request(
    core::net::HttpClient client, core::net::Request request, core::runtime::StopFlag stop);

// `read_provider_json` on the blocking pool. `response` must outlive the task.
core::runtime::Task<ModelResult<json::Value>> read_stoppable_body(ProviderResponse& response,
                                                                  core::runtime::StopFlag stop);

// `send_stoppable_request`, then the whole body with `read_stoppable_body`.
core::runtime::Task<ModelResult<json::Value>> send_and_read_json(core::net::HttpClient client,
                                                                 core::net::Request request,
                                                                 core::runtime::StopFlag stop);

}  // namespace lumivane::core::ai
