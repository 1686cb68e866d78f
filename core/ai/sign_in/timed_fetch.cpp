/*
 * Small helpers for account requests: a fetch under its own time limit, a JSON POST and two
 * readers of the answer.
 */
#include "core/ai/sign_in/timed_fetch.h"

#include "protocol/text/utf8.h"

namespace lumivane::core::ai {

std::expected<core::net::Response, core::net::TransferError> fetch_within(
    const core::net::HttpClient& client, const core::net::Request& request,
    std::chrono::milliseconds limit, const core::net::ExchangeStop& stop) {
  // The limit belongs to the client that `within` returns; `client` is const here.
  return client.within(limit).fetch(request, stop);
}

std::string body_text(const core::net::Response& response) {
  return text::clean_utf8(std::string(response.body_text()));
}

core::net::Request json_post(std::string url, std::string json) {
  core::net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = core::net::bytes_of(json);
  return request;
}

// 204 counts as success, a 302 redirect does not.
bool is_success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace lumivane::core::ai
