#pragma once

// The content id of a series, by which segmentations and screenings of the same images
// are found again.

#include <string>

#include "protocol/dicom/library_listing.h"

namespace lumivane::core::segmentation {

// 64 hexadecimal digits: the SHA-256 of the images' file hashes in series order, joined
// by line feeds.
std::string segmentation_source_id(const ::lumivane::dicom::SeriesSummary& series);

}  // namespace lumivane::core::segmentation
