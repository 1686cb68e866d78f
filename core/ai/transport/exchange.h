#pragma once

// One HTTP exchange with a provider whose waits can each be ended by a stop flag.
//
// The transfer runs on a thread of its own from `start` until the body has ended, the
// transfer failed, or the exchange is dropped; it hands the head and then the body, piece
// by piece, to whoever waits on the exchange. Every wait (`race_*`) watches the caller's
// stop flag every 50 ms beside the work, looking at the two in random order at each
// wake-up so that neither side starves; when the flag wins, the transfer is ended at once
// and its connection closed. Dropping the exchange does the same.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/client.h"

namespace lumivane::core::ai {

// The end of a race: the stop flag won (a failure of kind `stopped`), or the HTTP client
// failed.
template <class T>
using Raced = std::expected<T, core::net::TransferError>;

core::net::TransferError stopped_transfer();

// The body bytes buffered ahead of the reader before the transfer waits for it.
inline constexpr std::size_t kExchangeBufferLimit = 4u << 20;

class Exchange {
 public:
  // Starts sending `request` with `client` (a copy of each is kept).
  static std::unique_ptr<Exchange> start(const core::net::HttpClient& client,
                                         core::net::Request request);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The response head once it has arrived (sending included).
  Raced<core::net::ResponseHead> race_http_send_with_stop(const std::atomic<bool>& stop);
  // The next piece of the body, or none once the body has ended.
  Raced<std::optional<std::vector<std::uint8_t>>> race_next_chunk_with_stop(
      const std::atomic<bool>& stop);
  // The rest of the body. Past `max_bytes` the transfer ends: with `truncate` the bytes
  // read so far are the answer, otherwise the read fails as too large.
  Raced<std::vector<std::uint8_t>> race_body_with_stop(const std::atomic<bool>& stop,
                                                       std::size_t max_bytes, bool truncate);

  // Ends the transfer and closes its connection; later waits fail as stopped.
  void cancel();

  struct State;

 private:
  explicit Exchange(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace lumivane::core::ai
