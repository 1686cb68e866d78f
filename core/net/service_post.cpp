/*
 * Guards and runs a transfer to a service. The first function refuses plain http to another
 * computer; the second runs a fetch that a cancel flag can end, by means of a helper thread that
 * lives only for that call.
 */
#include "core/net/service_post.h"

#include <stop_token>
#include <string>
#include <thread>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::net {

std::expected<void, Failure> refuse_plain_http_off_this_computer(NetPurpose purpose,
                                                                 const Url& url) {
  if (url.scheme != "http" || is_loopback(url)) return {};
  return std::unexpected(Failure{FailureKind::refused,
                                 "Refused: " + std::string(purpose_label(purpose)) +
                                     " needs an https address unless it runs on this computer."});
}

std::expected<Response, TransferError> race_with_cancel(const HttpClient& client,
                                                        const Request& request,
                                                        std::size_t max_reply,
                                                        const std::atomic<bool>& cancel) {
  // Must be declared before the watcher, which holds a reference to it: locals are destroyed in
  // reverse order, so the thread is joined first.
  std::stop_source stop;
  std::jthread watcher([&cancel, &stop](std::stop_token done) {
    while (!done.stop_requested()) {
      if (cancel.load()) {
        stop.request_stop();
        return;
      }
      std::this_thread::sleep_for(runtime::kStopPollInterval);
    }
  });
  auto reply = client.fetch(request, stop.get_token(), max_reply);
  // Ends the polling once the fetch is over. The `jthread` destructor then joins, which can delay
  // the return by up to one poll interval.
  watcher.request_stop();
  return reply;
}

}  // namespace lumivane::core::net
