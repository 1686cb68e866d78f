#pragma once

// The /brevix route: the overlay of chosen channels of a cached X-ray anatomy result,
// as N (four bytes, little-endian) and N × N RGBA pixels over the padded square of the
// model input. It never calls the service: a result no longer cached is not available.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_state.h"
#include "core/files/byte_buffer.h"
#include "core/runtime/memory_budget.h"
#include "protocol/text/form_query.h"

namespace lumivane::app {

inline constexpr std::string_view kBrevixResultGone =
    "This X-ray anatomy result is no longer available.";

// `uid` and `frame` name the run; `channels`, comma-separated, the channels to draw
// (pieces that are not a channel number are dropped). Fails with "Missing parameter."
// or `kBrevixResultGone`. The drawing waits for its room in the decode budget, which
// the large answers in flight share; `held` (when given) receives that share, for the
// answer to hold while it is in flight.
std::expected<core::files::ByteBuffer, std::string> serve_brevix_overlay(
    AppState& state, const text::QueryPairs& pairs,
    core::runtime::MemoryReservation* held = nullptr);

}  // namespace lumivane::app
