#pragma once

// The structures anatomy segmentation knows, with the service's names, the names shown
// to the user and the modalities each can be segmented on; and the checks that decide
// whether a series can be segmented at all and whether the requested names fit it.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::segmentation {

struct StructureDef {
  std::string name;                     // as the segmentation service knows it; unique
  std::string display_name;             // as the user reads it
  std::vector<std::string> modalities;  // {"CT"} or {"CT", "MR"}
};

// The 33 rows: eight CT organs and muscles, then C1 to L5 and the sacrum on CT and MR.
std::span<const StructureDef> structure_table();
// Every row's name, for the service client's checks of replies.
std::span<const std::string_view> structure_names();
// The names of the rows whose modalities hold exactly `modality`, in table order.
std::vector<std::string> structure_names_for_modality(std::string_view modality);
// The row's display name, or `name` itself for a name outside the table.
std::string structure_display_name(std::string_view name);

// Refuses names the modality cannot give, naming each refused one (repeats included).
std::expected<void, Failure> resolve_structures(std::span<const std::string> requested,
                                                std::string_view modality);
// CT or MR, not 4D, able to form a volume.
std::expected<void, Failure> check_segmentation_eligibility(
    const ::lumivane::dicom::SeriesSummary& series);

}  // namespace lumivane::core::segmentation
