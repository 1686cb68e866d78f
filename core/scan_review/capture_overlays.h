#pragma once

// What the caliper refinement draws on a zoomed view, in place on an RGBA canvas: the
// caliper under review, a coordinate grid at tenths of the canvas and its labels.

#include <string_view>

#include "core/render/frame_render.h"
#include "core/scan_review/mark_geometry.h"

namespace lumivane::core::scan_review {

// A line between the two canvas points (discs of radius 6 at its ends), or the outline
// of the ellipse whose box they span, in orange; nothing with fewer than two points.
void paint_caliper_line(core::render::RgbaImage& canvas, bool ellipse,
                        std::span<const CanvasPoint> points);

// Tinted lines at 0.1 to 0.9 of the canvas both ways, labelled along the top and the
// left edge.
void paint_coordinate_grid(core::render::RgbaImage& canvas);

// Digits and "." in a 5 × 7 font at twice its size, the baseline at `baseline_y`;
// other characters draw nothing.
void draw_label_text(core::render::RgbaImage& canvas, std::string_view text, double x,
                     double baseline_y);

}  // namespace lumivane::core::scan_review
