#pragma once

// Per-structure measurements of a label volume: whether it was found, its size, its
// density on CT (all voxels and its core, the voxels whose six neighbours share its
// label), the fat share of its core, its extent along the patient axes and the images
// of the series it spans (those its label overlay covers). One pass over the labels; no
// input or output.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/segmentation/nifti.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/workspace/segmentation.h"

namespace lumivane::core::segmentation {

// One measurement per name of `labels.structures`, in that order. `samples` (the
// resampled volume of the same grid) gives the densities; it is ignored unless it holds
// one sample per label byte. `series` must hold at least one image with usable geometry.
std::vector<::lumivane::workspace::StructureMeasurement> measure_structures(
    const LabelVolume& labels, const ::lumivane::dicom::SeriesSummary& series,
    std::optional<std::span<const std::int16_t>> samples);

}  // namespace lumivane::core::segmentation
