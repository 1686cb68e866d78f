/*
 * Wraps a reply stream so that the server's lease lives as long as the reading does. Items pass
 * through unchanged, and the empty item that marks the end releases both.
 */
#include "core/local/leased_stream.h"

#include <optional>
#include <utility>

namespace lumivane::core::local {

namespace {

class LeasedStream final : public ai::EventStream {
 public:
  LeasedStream(std::unique_ptr<ai::EventStream> inner, ServerLease lease)
      : inner_(std::move(inner)), lease_(std::move(lease)) {}

  core::runtime::Task<std::optional<ai::EventItem>> next() override {
    auto pending = inner_->next();
    std::optional<ai::EventItem> item = co_await pending;
    if (!item) {
      // The stream goes before the lease, so the server does not count as free while its stream
      // still exists.
      inner_.reset();
      lease_.reset();
    }
    co_return item;
  }

 private:
  std::unique_ptr<ai::EventStream> inner_;
  std::optional<ServerLease> lease_;
};

}  // namespace

std::unique_ptr<ai::EventStream> hold_lease_while_streaming(std::unique_ptr<ai::EventStream> stream,
                                                            ServerLease lease) {
  return std::make_unique<LeasedStream>(std::move(stream), std::move(lease));
}

}  // namespace lumivane::core::local
