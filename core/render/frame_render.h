#pragma once

// Pictures of decoded frames: a frame mapped through a display window to RGBA at its own
// size, and an RGBA picture fitted with its pixel aspect into a square (thumbnails, the
// scan review's captures).

#include <cstdint>
#include <optional>
#include <vector>

#include "core/pixels/decoded_frame.h"

namespace lumivane::core::render {

struct RgbaImage {
  std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; row-major from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A linear display window in modality units.
struct DisplayWindow {
  double center = 0;
  double width = 0;
};

// The frame at its own size, opaque. Grey frames go through `window`, else the file's
// window (a finite center and a finite width of at least 1), else one spanning the
// stored range; a window of width 1 is a hard threshold at center − 0.5. A MONOCHROME1
// frame shows inverted unless `invert` is set. Rgb8 frames are copied (each channel
// 255 − value when inverted) and the window is not used. Pixels the samples do not
// reach stay white.
RgbaImage render_frame_rgba(const core::pixels::DecodedFrame& frame,
                            const std::optional<DisplayWindow>& window, bool invert);

// The picture fitted into an S × S square, centred on opaque black, keeping its shape
// with `aspect` = the height of one pixel over its width (a value that is not a finite
// number above 0 counts as 1). Shrinking along either axis averages boxes of source
// pixels; otherwise pixels are interpolated bilinearly. Alpha is 255 everywhere.
RgbaImage render_square_rgba(const RgbaImage& image, std::uint32_t side, double aspect);

// render_square_rgba(render_frame_rgba(frame, window, invert), side, aspect), to the
// byte, without the frame-sized RGBA picture: a grey frame is windowed to one level a
// pixel and each box averaged once instead of once a channel.
RgbaImage render_frame_square(const core::pixels::DecodedFrame& frame,
                              const std::optional<DisplayWindow>& window, bool invert,
                              std::uint32_t side, double aspect);

}  // namespace lumivane::core::render
