#pragma once

// The intent router's vocabulary: the texts it sends the decisions service and the fixed
// choice tables of its target questions. The decisions model reads them to pick an
// operation and its target, so they are sent exactly as they stand here.

#include <array>
#include <span>
#include <string_view>

#include "core/assistant/decision_answers.h"

namespace lumivane::core::assistant::catalogue {

inline constexpr std::string_view kMainQuestion =
    "What does the user want the DICOM viewer assistant to do?";
inline constexpr std::string_view kCompoundText =
    "The message asks for two or more distinct viewer operations to be performed (for example "
    "navigating and also changing the window, or opening a study and also selecting a tool).";

// The 13 rules of the operation question, in the order sent.
std::span<const std::string_view> rules();

struct Operation {
  std::string_view name;
  std::string_view description;
};

// The 32 operations in the order the router offers them. `show_anatomy` carries its CT
// description; `show_anatomy_mr_description` is the other.
std::span<const Operation> operations();
std::string_view operation_description(std::string_view name);
inline constexpr std::string_view kShowAnatomyMrDescription =
    "Show, highlight, outline, label or locate the vertebrae of this spine MRI by automatic 3D "
    "segmentation.";

std::span<const TableChoice> mouse_tools();
std::span<const TableChoice> view_adjustments();
std::span<const TableChoice> panels();
std::span<const TableChoice> layouts();
std::span<const TableChoice> organs();
std::span<const TableChoice> spine_regions();
inline constexpr TableChoice kVolumeChoice{"volume",
                                           "no particular structure: the whole volume rendering"};
std::span<const TableChoice> example_studies();
// Name to label, in table order.
std::span<const TableChoice> display_presets();

}  // namespace lumivane::core::assistant::catalogue
