#pragma once

// The connection test of one cloud source: checks that its key or sign-in is there,
// makes one inexpensive request with it (a model list, the key's information or the
// credits account; never a model call) and answers whether it worked. Never rejects;
// changes no setting and emits no event.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_handle.h"
#include "core/net/client.h"
#include "core/runtime/task.h"
#include "protocol/ai/setup_status.h"

namespace lumivane::app {

using ::lumivane::ai::ConnectionTestResult;

runtime::Task<ConnectionTestResult> run_connection_test(AppHandle& app, std::string provider);

// The command: `run_connection_test` of `provider`.
runtime::Task<std::expected<ConnectionTestResult, std::string>> ai_test_connection(
    AppHandle& app, std::string provider);

// What one GET of the test got: the status and the body as text.
struct FetchedReply {
  std::uint16_t status = 0;
  std::string body;
};

// A GET of `url` with `headers` on a client of its own (cloud AI, `limit` for the whole
// request); the user's sentence when local mode refuses it or it gets no answer.
std::expected<FetchedReply, std::string> fetch_for_connection_test(
    std::string_view url, const std::vector<net::Header>& headers, std::chrono::milliseconds limit);

}  // namespace lumivane::app
