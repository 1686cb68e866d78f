#pragma once

// Series thumbnails: which frame a series shows, and how it is drawn.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/pixels/decoded_frame.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::app {

// A series thumbnail: the frame through its own display window, not inverted, fitted
// into a square of 192 pixels with the pixel aspect `aspect`, as PNG; or the failure.
inline constexpr std::uint32_t kThumbnailSide = 192;
std::expected<std::vector<std::uint8_t>, std::string> render_series_thumbnail(
    const core::pixels::DecodedFrame& frame, double aspect);

// The image and frame (from 1) that a series' thumbnail shows: the middle frame of the
// series (of its first phase, for a series with phases), counted through its images in
// their stored order; none for a series without frames.
struct ThumbnailFrame {
  std::size_t instance = 0;  // into the series' instances
  std::uint32_t frame = 1;
};
std::optional<ThumbnailFrame> choose_thumbnail_frame(const dicom::SeriesSummary& series);

// The height of a pixel over its width: the row spacing over the column spacing when the
// image has exactly two spacing values, both finite and above zero; else 1.
double thumbnail_pixel_aspect(const dicom::Instance& instance);

}  // namespace lumivane::app
