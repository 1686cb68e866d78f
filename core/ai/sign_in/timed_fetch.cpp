#include "core/ai/sign_in/timed_fetch.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "protocol/text/utf8.h"

namespace lumivane::core::ai {

std::expected<core::net::Response, core::net::TransferError> fetch_within(
    const core::net::HttpClient& client, const core::net::Request& request,
    std::chrono::milliseconds limit) {
  std::stop_source expire;
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::jthread timer([&] {
    std::unique_lock lock(mutex);
    if (!done_changed.wait_for(lock, limit, [&] { return done; })) expire.request_stop();
  });
  auto answer = client.fetch(request, expire.get_token());
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  // Nothing but the timer stops this request, so a stop here is its deadline.
  if (!answer && answer.error().failure.kind == core::FailureKind::stopped &&
      expire.stop_requested())
    answer.error().failure.kind = core::FailureKind::timed_out;
  return answer;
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

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace lumivane::core::ai
