#pragma once

// What a scheme request will allocate to answer, worked out from the library's records
// before anything is read, so that it can be reserved in the decode budget at once
// (core/runtime/memory_budget.h). Upper estimates: 16-bit grey or 8-bit colour samples,
// the toolkit's decoded copy beside ours, a deflated file's whole data set inflated.

#include <cstdint>

#include "protocol/dicom/instance.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::app {

// Reading the stored file and decoding one frame of it.
std::uint64_t frame_decode_bytes(const dicom::Instance& instance);
// The frame route: a decode and the response body, a copy of the samples.
std::uint64_t frame_request_bytes(const dicom::Instance& instance);
// A thumbnail: a decode and the full-size picture drawn from it.
std::uint64_t thumbnail_request_bytes(const dicom::Instance& instance);
// A volume of `slices` images like `first`: the voxels (`voxel_bytes` each: 2 for
// binary16, 4 at most for the exact form) and the slices decoded at once on the
// data-parallel pool; 0 for a volume past the reconstruction limit, which the build
// refuses before it allocates.
std::uint64_t volume_request_bytes(const dicom::Instance& first, std::uint64_t slices,
                                   std::uint64_t voxel_bytes = 2);

}  // namespace lumivane::app
