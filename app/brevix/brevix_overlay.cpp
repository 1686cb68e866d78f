/*
 * Answers an overlay request from a cached result: it reads the query, finds the entry, reserves
 * memory, renders the chosen channels and returns the side length followed by the RGBA bytes. Each
 * failure returns its text before anything is rendered.
 */
#include "app/brevix/brevix_overlay.h"

#include "core/brevix/overlay.h"
#include "core/brevix/result_cache.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/white_space.h"

namespace lumivane::app {

namespace {

// The channel numbers 1..60 of a comma-separated list.
std::vector<std::uint64_t> brevix_channel_list(std::string_view list) {
  // Entries out of range are skipped without failing the list, while order and duplicates are
  // kept: "0, 7,61,7" gives 7, 7.
  std::vector<std::uint64_t> channels;
  while (true) {
    const std::size_t comma = list.find(',');
    const auto number =
        text::parse_unsigned_decimal(text::trim_white_space(list.substr(0, comma)), UINT64_MAX);
    if (number && *number >= 1 && *number <= 60) channels.push_back(*number);
    if (comma == std::string_view::npos) return channels;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<core::files::ByteBuffer, std::string> serve_brevix_overlay(
    AppState& state, const text::QueryPairs& pairs, core::runtime::MemoryReservation* held) {
  const auto uid = text::query_value(pairs, "uid");
  const auto frame_text = text::query_value(pairs, "frame");
  if (!uid || !frame_text) return std::unexpected(std::string("Missing parameter."));
  // The bound makes the later cast to 32 bits lossless.
  const auto frame = text::parse_unsigned_decimal(*frame_text, UINT32_MAX);
  if (!frame) return std::unexpected(std::string("Missing parameter."));
  const auto entry = core::brevix::find_cached_brevix_result(*state.brevix_results, *uid,
                                                             static_cast<std::uint32_t>(*frame));
  if (!entry) return std::unexpected(std::string(kBrevixResultGone));
  const std::vector<std::uint64_t> channels =
      brevix_channel_list(text::query_value(pairs, "channels").value_or(""));
  // The overlay, the answer copied from it and one channel's mask at a time.
  const std::uint64_t n = core::brevix::brevix_overlay_size(entry->result.geometry.side);
  // Per pixel, 4 bytes of overlay, 4 of answer and 1 of mask, plus the 4-byte header: a side of
  // 512 reserves 2359300 bytes.
  auto room = state.decode_budget->reserve(4 + 9 * n * n);
  if (!room) return std::unexpected(std::move(room.error().message));
  core::brevix::BrevixOverlay overlay =
      core::brevix::render_brevix_overlay(entry->maps, entry->result.geometry, channels);
  core::files::ByteBuffer body(4 + overlay.rgba.size());
  // Lowest byte first whatever the machine's byte order: 512 is written as 0, 2, 0, 0.
  for (int b = 0; b < 4; ++b) body[b] = static_cast<std::uint8_t>(overlay.size >> (8 * b));
  std::copy(overlay.rgba.begin(), overlay.rgba.end(), body.begin() + 4);
  // Hands the reservation to the caller, so the answer can stay counted after this returns.
  if (held != nullptr) *held = std::move(*room);
  return body;
}

}  // namespace lumivane::app
