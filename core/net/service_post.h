#pragma once

// What the clients of the image services (segmentation, screening, X-ray anatomy) share
// when they send pixels and a token to a service: the rule that keeps both off plain
// http to another computer, and a transfer that a cancel flag ends.

#include <atomic>
#include <cstddef>
#include <expected>

#include "core/failure/failure.h"
#include "core/net/client.h"
#include "core/net/policy.h"
#include "core/net/url.h"

namespace lumivane::core::net {

// Refused (kind `refused`, "Refused: <purpose> needs an https address unless it runs on
// this computer.") for a plain http address whose host is not this computer.
std::expected<void, Failure> refuse_plain_http_off_this_computer(NetPurpose purpose,
                                                                 const Url& url);

// `client.fetch` on this thread while a watcher turns `cancel` into a stop of the
// transfer, looked at every 50 ms.
std::expected<Response, TransferError> race_with_cancel(const HttpClient& client,
                                                        const Request& request,
                                                        std::size_t max_reply,
                                                        const std::atomic<bool>& cancel);

}  // namespace lumivane::core::net
