/*
 * Picks the frame that stands for a series, works out the shape of its pixels and draws it as a
 * small PNG.
 */
#include "app/scheme/thumbnails.h"

#include <cmath>

#include "core/render/frame_render.h"
#include "core/render/png_encode.h"

namespace lumivane::app {

std::expected<std::vector<std::uint8_t>, std::string> render_series_thumbnail(
    const core::pixels::DecodedFrame& frame, double aspect) {
  return core::render::encode_png_rgba(
      core::render::render_frame_square(frame, std::nullopt, false, kThumbnailSide, aspect));
}

std::optional<ThumbnailFrame> choose_thumbnail_frame(const dicom::SeriesSummary& series) {
  const std::uint64_t index = series.temporal ? series.temporal->slices / 2 : series.frameCount / 2;
  std::uint64_t first = 0;
  for (std::size_t i = 0; i < series.instances.size(); ++i) {
    const std::uint64_t frames = series.instances[i].frames;
    // Images of 3, 1 and 4 frames give index 4: the first two cover 0 to 2 and 3, so the third
    // image's frame 1 is chosen. An image with no frames covers nothing and is passed over.
    if (index >= first && index < first + frames) {
      return ThumbnailFrame{i, static_cast<std::uint32_t>(index - first + 1)};
    }
    first += frames;
  }
  return std::nullopt;
}

double thumbnail_pixel_aspect(const dicom::Instance& instance) {
  const std::vector<double>& s = instance.spacing;
  // The size is tested first, so neither element is read from a shorter list.
  if (s.size() == 2 && std::isfinite(s[0]) && s[0] > 0 && std::isfinite(s[1]) && s[1] > 0) {
    return s[0] / s[1];
  }
  return 1.0;
}

}  // namespace lumivane::app
