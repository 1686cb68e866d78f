#pragma once

// Label overlays: for one image of a series, the label of a saved segmentation under
// each pixel centre, for the labels the page asks to see. The page colours them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/segmentation/nifti.h"
#include "protocol/dicom/instance.h"

namespace lumivane::core::segmentation {

// rows · columns label bytes, row by row: at each pixel centre the requested label that
// holds more than half of the trilinear weight of the eight voxels around it, or 0.
// None when no requested label is present, none falls on the image, or the image lacks
// its orientation (six values), position (three) or spacing (two). Reads `volume` only,
// so several threads may render from one volume at once.
std::optional<std::vector<std::uint8_t>> render_segmentation_overlay(
    const LabelVolume& volume, const ::lumivane::dicom::Instance& image,
    std::span<const std::uint8_t> labels);

// The route's answer: rows and columns (u32, little-endian) and the bytes; eight zero
// bytes for no overlay.
std::vector<std::uint8_t> encode_overlay_reply(
    std::uint32_t rows, std::uint32_t columns,
    const std::optional<std::vector<std::uint8_t>>& overlay);

}  // namespace lumivane::core::segmentation
