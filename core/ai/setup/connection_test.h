#pragma once

// The connection test of one cloud source: its key (or sign-in) first, then one
// inexpensive request of its route (a model list, the key's information or the credits
// account; never a model call). Here too are the requests that several routes' tests
// share. Nothing here changes a setting.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/provider_descriptor.h"
#include "core/net/client.h"
#include "core/runtime/task.h"

namespace lumivane::core::ai {

// The test of `source`'s route with its key from `settings`, ended by `stop`.
// `settings`, `host` and `stop` must outlive the task.
core::runtime::Task<ConnectionOutcome> test_provider_connection(
    AiSource source, const AiSettings& settings, ProviderEndpoints endpoints,
    std::chrono::milliseconds request_limit, ProviderHost& host,
    const core::net::ExchangeStop& stop);

// What one GET of a test got: the status and the body as text.
struct FetchedReply {
  std::uint16_t status = 0;
  std::string body;
};

// A GET of `url` with `headers` on a client of its own (cloud AI, `limit` for the whole
// request); the user's sentence when local mode refuses it or it gets no answer.
std::expected<FetchedReply, std::string> fetch_for_connection_test(
    std::string_view url, const std::vector<core::net::Header>& headers,
    std::chrono::milliseconds limit, const core::net::ExchangeStop& stop);

// "Connected to `label` · `model` is available." when the list named the model, else
// "Connected to `label`.".
std::string connected_text(std::string_view label, const std::string& model, bool listed);

// One GET of `url` with the bearer `key`: connected on 200 (naming `model` when it is
// not empty and the answer lists it), the key refused on 401 and 403, else the status.
ConnectionOutcome test_bearer_source(std::string_view label, const std::string& url,
                                     std::string_view key, const std::string& model,
                                     std::chrono::milliseconds limit,
                                     const core::net::ExchangeStop& stop);

// The model list that `request` asks for, through the provider transport: connected
// when it reads, naming `model` when the list has it (ids compared without a leading
// "models/" when `strip_models_prefix`).
core::runtime::Task<ConnectionOutcome> test_listing_source(
    std::expected<core::net::Request, std::string> request, std::string label, std::string model,
    bool strip_models_prefix, const core::net::ExchangeStop& stop);

// `work()`, which answers an outcome, on the blocking pool.
template <class F>
core::runtime::Task<ConnectionOutcome> test_on_blocking_pool(F work) {
  auto running = core::runtime::run_blocking(std::move(work));
  auto outcome = co_await running;
  if (!outcome) co_return ConnectionOutcome::failed(std::move(outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace lumivane::core::ai
