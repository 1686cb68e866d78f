#pragma once

// A request with a shorter limit on its whole duration than its client's, for the
// account requests that have one. A request past its limit fails as `timed_out`.

#include <chrono>
#include <expected>

#include "core/net/client.h"

namespace lumivane::core::ai {

std::expected<core::net::Response, core::net::TransferError> fetch_within(
    const core::net::HttpClient& client, const core::net::Request& request,
    std::chrono::milliseconds limit, const core::net::ExchangeStop& stop);

// The body as text with faulty UTF-8 replaced, for error texts and substring tests.
std::string body_text(const core::net::Response& response);

bool is_success(int status);

// A POST of `json` (content type application/json) to `url`.
core::net::Request json_post(std::string url, std::string json);

}  // namespace lumivane::core::ai
