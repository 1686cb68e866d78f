#pragma once

// Two decisions about one stack of images, shared by the series grouping and the volume
// reconstruction: the display order of its images, and whether they can form a regular
// voxel grid.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/dicom/instance.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;

// A copy in slice order: by slice position when every image has usable plane geometry
// and an orientation within 0.001 of the first image's; then by instance number, then
// by SOP instance UID.
std::vector<Instance> sort_stack_instances(std::span<const Instance> instances);

// Why the stack (for a series with phases: its first phase) cannot form a volume, as a
// sentence for the user; none when it can. The reasons, in the order tested:
//   "At least 3 slices are needed for reconstruction."
//   "Reconstruction requires single-frame CT or MR images."
//   "Image position, orientation, or pixel spacing is missing."
//   "Slices need a shared frame of reference."
//   "Image geometry varies within this series."
//   "Repeated slice positions cannot form a volume."
//   "Uneven spacing or tilted slices cannot form a regular volume."
//   "This volume exceeds the 512 MiB reconstruction limit."
std::optional<std::string> check_volume_geometry(std::span<const Instance> instances);

}  // namespace lumivane::core::dicom
