/*
 * Runs an HTTP transfer on its own thread and hands its results to a reader through a shared
 * State. The sink callbacks store the head and the body pieces, and run_transfer marks the end.
 * The race_* methods wait for these under the same mutex and condition variable, while also
 * watching the caller's flag. Cancelling goes through a stop source that both the client and a
 * transfer waiting for room listen to.
 */
#include "core/ai/transport/exchange.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include "core/runtime/stop_flag.h"

namespace lumivane::core::ai {

struct Exchange::State {
  State(const core::net::HttpClient& c, core::net::Request r) : client(c), request(std::move(r)) {}

  const core::net::HttpClient client;
  const core::net::Request request;

  // Guards head, chunks, buffered, ended and failure. The stop source is used without it.
  std::mutex mutex;
  // The _any variant is needed for the wait that takes a stop token.
  std::condition_variable_any changed;
  std::optional<core::net::ResponseHead> head;
  std::deque<std::vector<std::uint8_t>> chunks;
  std::size_t buffered = 0;
  bool ended = false;
  std::optional<core::net::TransferError> failure;
  std::stop_source cancel;  // ends the transfer
  std::thread transfer;
};

namespace {

// A fair coin for the order in which the two sides of a race are looked at.
bool coin() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1u) != 0;
}

void run_transfer(const std::shared_ptr<Exchange::State>& s) {
  core::net::ResponseSink sink;
  sink.on_head = [&s](const core::net::ResponseHead& head) {
    std::lock_guard lock(s->mutex);
    s->head = head;
    s->changed.notify_all();
    return true;
  };
  sink.on_data = [&s](std::span<const std::uint8_t> piece) {
    std::unique_lock lock(s->mutex);
    // Waits for the reader to catch up rather than buffering without bound.
    s->changed.wait(lock, s->cancel.get_token(),
                    [&] { return s->buffered < kExchangeBufferLimit; });
    if (s->cancel.stop_requested()) return false;
    s->chunks.emplace_back(piece.begin(), piece.end());
    s->buffered += piece.size();
    s->changed.notify_all();
    return true;
  };
  // The mutex must not be held during this call, because the callbacks above lock it.
  auto result = s->client.stream(s->request, sink, s->cancel.get_token());
  std::lock_guard lock(s->mutex);
  if (!result) {
    s->failure = std::move(result.error());
  } else if (!s->head) {
    // Covers a client that returned a head without having called on_head.
    s->head = std::move(*result);
  }
  // Set under the same lock as the failure, so a reader that sees the end also sees its cause.
  s->ended = true;
  s->changed.notify_all();
}

// Waits until `ready()` holds or `stop` is set, looking at both in random order at each
// wake-up, at least every 50 ms; answers whether the work won. On a stop the transfer
// is ended before this returns.
template <class Ready>
bool race(Exchange::State& s, std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stop,
          Ready ready) {
  for (;;) {
    const bool flag_first = coin();
    if (flag_first && stop.load()) break;
    if (ready()) return true;
    if (!flag_first && stop.load()) break;
    // Nothing notifies this condition variable when the caller's flag is set, so the timeout is
    // what gets the flag noticed.
    s.changed.wait_for(lock, core::runtime::kStopPollInterval,
                       [&] { return ready() || stop.load(); });
  }
  // request_stop runs the registered stop callbacks on this thread, so the mutex is released
  // meanwhile. A callback that needed it would otherwise deadlock.
  lock.unlock();
  s.cancel.request_stop();
  lock.lock();
  return false;
}

}  // namespace

core::net::TransferError stopped_transfer() {
  return core::net::TransferError{{core::FailureKind::stopped, "The request was stopped."},
                                  core::net::TransferError::Cause::other,
                                  {},
                                  false};
}

Exchange::Exchange(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Exchange> Exchange::start(const core::net::HttpClient& client,
                                          core::net::Request request) {
  auto state = std::make_shared<State>(client, std::move(request));
  // The lambda holds its own reference to the state, so the state lives at least as long as the
  // thread's work.
  state->transfer = std::thread([state] { run_transfer(state); });
  return std::unique_ptr<Exchange>(new Exchange(std::move(state)));
}

Exchange::~Exchange() {
  // The cancel must come before the join. A transfer waiting on a full buffer has no reader left
  // to make room, and the join would never return.
  cancel();
  if (state_->transfer.joinable()) state_->transfer.join();
}

void Exchange::cancel() {
  state_->cancel.request_stop();
}

Raced<core::net::ResponseHead> Exchange::race_http_send_with_stop(const std::atomic<bool>& stop) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!race(s, lock, stop, [&] { return s.head.has_value() || s.ended; }))
    return std::unexpected(stopped_transfer());
  // A transfer that failed after its head arrived still gives the head here. The failure then
  // comes out of the chunk reads.
  if (s.head) return *s.head;
  return std::unexpected(s.failure.value_or(stopped_transfer()));
}

Raced<std::optional<std::vector<std::uint8_t>>> Exchange::race_next_chunk_with_stop(
    const std::atomic<bool>& stop) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // After a cancel with nothing queued, this answers at once instead of waiting for the thread to
  // wind down.
  if (s.cancel.stop_requested() && s.chunks.empty() && !s.ended) {
    return std::unexpected(stopped_transfer());
  }
  if (!race(s, lock, stop, [&] { return !s.chunks.empty() || s.ended; }))
    return std::unexpected(stopped_transfer());
  // Queued pieces go out before a failure is reported, so the reader gets everything that arrived
  // ahead of it.
  if (!s.chunks.empty()) {
    std::vector<std::uint8_t> piece = std::move(s.chunks.front());
    s.chunks.pop_front();
    s.buffered -= piece.size();
    // Wakes a transfer that is waiting for room in the buffer.
    s.changed.notify_all();
    return std::optional(std::move(piece));
  }
  if (s.failure) return std::unexpected(*s.failure);
  return std::optional<std::vector<std::uint8_t>>();
}

Raced<std::vector<std::uint8_t>> Exchange::race_body_with_stop(const std::atomic<bool>& stop,
                                                               std::size_t max_bytes,
                                                               bool truncate) {
  std::vector<std::uint8_t> body;
  for (;;) {
    auto piece = race_next_chunk_with_stop(stop);
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (!*piece) return body;
    const std::vector<std::uint8_t>& bytes = **piece;
    // The body never grows past max_bytes, so the subtraction cannot wrap. With a limit of 10, 7
    // bytes read and a piece of 5, 5 > 3 holds, and truncation keeps the first 3.
    if (bytes.size() > max_bytes - body.size()) {
      cancel();
      if (!truncate) {
        return std::unexpected(
            core::net::TransferError{{core::FailureKind::too_large, "The answer is too large."},
                                     core::net::TransferError::Cause::other,
                                     "the answer is too large",
                                     false});
      }
      body.insert(body.end(), bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(max_bytes - body.size()));
      return body;
    }
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
}

}  // namespace lumivane::core::ai
