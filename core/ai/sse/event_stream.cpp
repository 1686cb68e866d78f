/*
 * Turns a streaming response into events that the caller pulls one at a time. A pull asks the
 * translator first; when it has nothing ready, `SseEventSource` reads chunks into its reader until
 * an item comes out, and that item feeds the translator. Stops and transfer failures are handed to
 * the reader instead of being returned directly. The reading runs on the blocking pool, so the
 * awaiting coroutine does not hold up its thread.
 */
#include "core/ai/sse/event_stream.h"

#include "core/ai/transport/transport_error.h"

namespace lumivane::core::ai {

std::optional<SseItem> SseEventSource::next() {
  for (;;) {
    // Comes before the test for the end, so that items still held by a finished reader are not
    // lost.
    if (reader_.has_item()) return reader_.take();
    if (reader_.finished()) return std::nullopt;
    auto piece = response_.exchange->race_next_chunk_with_stop(*stop_);
    if (!piece) {
      if (piece.error().failure.kind == core::FailureKind::stopped) {
        reader_.stop();
      } else {
        reader_.fail(piece.error().failure.kind, transfer_error_text(piece.error()));
      }
    } else if (!*piece) {
      // A chunk result without a value is the regular end of the body.
      reader_.end();
    } else {
      reader_.feed(**piece);
    }
    // Nothing more is read once the reader has finished, so the exchange is given up even if the
    // server would keep sending.
    if (reader_.finished()) response_.exchange->cancel();
  }
}

std::optional<EventItem> translated_stream_step(SseEventSource& source,
                                                StreamTranslator& translator) {
  for (;;) {
    if (translator.has_output()) return translator.take();
    if (translator.finished()) return std::nullopt;
    if (auto item = source.next()) {
      translator.on_item(std::move(*item));
    } else {
      // Must leave the translator with output or finished; otherwise this loop asks the ended
      // source again and never returns.
      translator.on_end(source.saw_done());
    }
  }
}

namespace {

class TranslatedEventStream final : public EventStream {
 public:
  TranslatedEventStream(ProviderResponse response, core::runtime::StopFlag stop,
                        std::unique_ptr<StreamTranslator> translator)
      : source_(std::move(response), std::move(stop)), translator_(std::move(translator)) {}

  core::runtime::Task<std::optional<EventItem>> next() override {
    // Items already made are handed out without a trip to the blocking pool.
    if (translator_->has_output()) co_return translator_->take();
    if (translator_->finished()) co_return std::nullopt;
    // The step uses `source_` and `translator_` through `this` without a lock, so the stream must
    // outlive it, and the next call has to wait until this one has completed.
    auto step = core::runtime::run_blocking(
        [this] { return translated_stream_step(source_, *translator_); });
    auto result = co_await step;
    // A failure of the blocking step itself becomes an `internal` error item in the stream.
    if (!result)
      co_return EventItem(
          std::unexpected(ModelCallError{core::FailureKind::internal, std::move(result.error())}));
    co_return std::move(*result);
  }

 private:
  SseEventSource source_;
  std::unique_ptr<StreamTranslator> translator_;
};

}  // namespace

std::unique_ptr<EventStream> open_event_stream(ProviderResponse response,
                                               core::runtime::StopFlag stop,
                                               std::unique_ptr<StreamTranslator> translator) {
  return std::make_unique<TranslatedEventStream>(std::move(response), std::move(stop),
                                                 std::move(translator));
}

core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> send_streaming_request(
    core::net::HttpClient client, core::net::Request request, core::runtime::StopFlag stop,
    std::unique_ptr<StreamTranslator> translator) {
  // `stop` is not moved here because the opened stream needs the same flag after the response has
  // arrived.
  auto sending = send_stoppable_request(std::move(client), std::move(request), stop);
  auto response = co_await sending;
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return open_event_stream(std::move(*response), std::move(stop), std::move(translator));
}

}  // namespace lumivane::core::ai
