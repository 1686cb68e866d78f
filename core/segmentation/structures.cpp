/*
 * Builds one constant table on first use and answers lookups and name checks from it. The filter
 * by modality gives the names that the request check accepts; that check gathers the refused ones
 * into a single message under their display names. The two checks are independent: one looks at no
 * series, the other at no names, and both report through the same kind of failure.
 */
#include "core/segmentation/structures.h"

#include <algorithm>

namespace lumivane::core::segmentation {

namespace {

// `names` holds views into the strings of `rows`, so rows must not be added, moved or copied
// elsewhere once the views are taken. Moving the whole struct is harmless, as the rows stay in
// their heap block.
struct StructureRows {
  std::vector<StructureDef> rows;
  std::vector<std::string_view> names;
};

const StructureRows& structure_rows() {
  static const StructureRows built = [] {
    StructureRows t;
    const std::vector<std::string> ct{"CT"};
    const std::vector<std::string> ct_mr{"CT", "MR"};
    t.rows = {{"liver", "Liver", ct},
              {"pancreas", "Pancreas", ct},
              {"spleen", "Spleen", ct},
              {"kidney_left", "Left kidney", ct},
              {"kidney_right", "Right kidney", ct},
              {"aorta", "Aorta", ct},
              {"autochthon_left", "Left paraspinal muscle", ct},
              {"autochthon_right", "Right paraspinal muscle", ct}};
    const std::pair<char, int> regions[] = {{'C', 7}, {'T', 12}, {'L', 5}};
    for (const auto& [letter, count] : regions) {
      // Gives 24 rows: {'T', 12} runs from "vertebrae_T1" to "vertebrae_T12", the last shown as
      // "T12 vertebra".
      for (int level = 1; level <= count; ++level) {
        const std::string code = std::string(1, letter) + std::to_string(level);
        t.rows.push_back({"vertebrae_" + code, code + " vertebra", ct_mr});
      }
    }
    t.rows.push_back({"sacrum", "Sacrum", ct_mr});
    for (const StructureDef& row : t.rows) t.names.push_back(row.name);
    return t;
  }();
  return built;
}

Failure refusal(std::string text) {
  return Failure{FailureKind::invalid_data, std::move(text)};
}

}  // namespace

std::span<const StructureDef> structure_table() {
  return structure_rows().rows;
}

std::span<const std::string_view> structure_names() {
  return structure_rows().names;
}

std::vector<std::string> structure_names_for_modality(std::string_view modality) {
  std::vector<std::string> names;
  for (const StructureDef& row : structure_table()) {
    if (std::ranges::find(row.modalities, modality) != row.modalities.end())
      names.push_back(row.name);
  }
  return names;
}

std::string structure_display_name(std::string_view name) {
  for (const StructureDef& row : structure_table()) {
    if (row.name == name) return row.display_name;
  }
  return std::string(name);
}

std::expected<void, Failure> resolve_structures(std::span<const std::string> requested,
                                                std::string_view modality) {
  // For an unknown modality this list is empty and each requested name is refused; an empty
  // request passes for any modality.
  const std::vector<std::string> allowed = structure_names_for_modality(modality);
  std::string refused;
  for (const std::string& name : requested) {
    if (std::ranges::find(allowed, name) != allowed.end()) continue;
    if (!refused.empty()) refused += ", ";
    refused += structure_display_name(name);
  }
  if (refused.empty()) return {};
  if (modality == "MR") {
    return std::unexpected(refusal("On MRI only the spine can be segmented, not " + refused + "."));
  }
  // On CT only a name outside the structure_rows can be refused.
  return std::unexpected(refusal("These structures cannot be segmented: " + refused + "."));
}

std::expected<void, Failure> check_segmentation_eligibility(
    const ::lumivane::dicom::SeriesSummary& series) {
  if (series.modality != "CT" && series.modality != "MR")
    return std::unexpected(refusal("Anatomy segmentation works on CT and spine MRI series only."));
  if (series.temporal)
    return std::unexpected(refusal("Anatomy segmentation does not support 4D series."));
  // The reason is read only when set; it ends the message shown to the user.
  if (series.volumeReason)
    return std::unexpected(refusal("This series cannot be segmented: " + *series.volumeReason));
  return {};
}

}  // namespace lumivane::core::segmentation
