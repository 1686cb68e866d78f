/*
 * Holds the constant texts and choice tables from which the router's questions are made, and hands
 * them out as spans. The rules and operation descriptions steer the choice of an operation; the
 * smaller tables give the targets of operations that need one, each a name with a label. The
 * labels are wording for the model, but the names are identifiers: route_builders.cpp compares
 * some of them and copies others straight into tool arguments. Changing a name therefore changes
 * behaviour, and has to be done in both places.
 */
#include "core/assistant/router_catalogue.h"

namespace lumivane::core::assistant::catalogue {

namespace {

// Neighbouring string literals join into one rule, and only a comma ends it. A lost comma would
// merge two rules and still compile, leaving an empty last entry, because the array size is fixed
// at 13. The rules name operations by their exact names in kOperations, so a renamed operation
// must be renamed here too. Several rules settle overlaps and must agree with each other: show_3d
// goes before show_anatomy when 3D is asked for, and show_anatomy goes before explore_scan and
// describe_image for the listed structures.
constexpr std::array<std::string_view, 13> kRules{
    "Choose the single most specific operation for what the user asks right now.",
    "Viewer operations are for direct commands the software can perform (navigation, window, "
    "series, tools, layout); do not choose them when the user asks a question or wants an "
    "assessment.",
    "describe_image: the user asks about what is visible on the currently displayed image, or "
    "asks a question that requires looking at this one image.",
    "show_anatomy: the user wants one of the listed organs, vessels or spine regions shown, "
    "highlighted, outlined, segmented, labelled or located (\"show me the pancreas\", \"where "
    "is the aorta?\"), or asks for its volume or size; it is found automatically in 3D, so "
    "prefer it to explore_scan and describe_image for these structures; it does not judge "
    "whether they are abnormal.",
    "show_3d: the user wants a 3D view, 3D model, 3D rendering or 3D reconstruction (\"show "
    "the spine in 3D\", \"3D model of the vertebrae\", \"open the 3D view\"); choose it over "
    "show_anatomy whenever 3D is asked for.",
    "bone_density: the user asks about bone density, bone mineral density, osteoporosis or "
    "osteopenia, or the L1 vertebra's attenuation, on a CT.",
    "muscle_density: the user asks about muscle quality, muscle density, fat in the muscle, "
    "myosteatosis or sarcopenia from the back or trunk muscles, on a CT.",
    "screen_abdomen: the user wants an abdominal CT screened or triaged for disease as a whole "
    "(\"what is abnormal in this abdomen?\", \"screen this CT\", \"any findings?\", \"run "
    "ORVEX\"); ORVEX scores 146 findings across 18 abdominal organs in one pass; prefer it to "
    "explore_scan and review_whole_scan for open-ended abdominal questions, but not for one "
    "specific thing the user wants found or located.",
    "explore_scan: the user wants something found, checked or located somewhere in the scan, "
    "which requires moving through several images (find, look for, check the liver, any "
    "nodules, where is, follow, compare levels).",
    "review_whole_scan: the user wants AI to review every image systematically or to run a "
    "full analysis of the scan.",
    "open_report: the user wants to write, start or dictate a report themselves, or names a "
    "report template; a request for a report means this unless the user asks AI to review or "
    "analyze the whole scan.",
    "general: explanations, imaging concepts, requests that combine several steps, anything "
    "ambiguous, or anything not covered above.",
    "recent_conversation holds the last exchanges. Read it to resolve follow-ups such as \"one "
    "more\", \"again\", \"keep going\", \"further\" or \"the other way\"; they continue or "
    "reverse what was just done, with the same kind of operation.",
};

// Names are what the model answers with and what operation_description looks up, so each must be
// unique. The size is fixed: removing a row without lowering 32 compiles and leaves an operation
// with an empty name and description at the end. Some facts are stated both here and in kRules,
// such as the 146 findings and 18 organs of screen_abdomen, and need changing together. "general"
// is the way out for requests that fit no other row.
constexpr std::array<Operation, 32> kOperations{{
    {"next_image", "Show the next image (one step forward)."},
    {"previous_image", "Show the previous image (one step back)."},
    {"first_image", "Jump to the first image of the series."},
    {"last_image", "Jump to the last image of the series."},
    {"go_to_image", "Display a specific image number mentioned in the message."},
    {"forward_by", "Move forward by a number of images mentioned in the message."},
    {"back_by", "Move backward by a number of images mentioned in the message."},
    {"play_cine", "Start cine playback (play, scroll automatically)."},
    {"pause_cine", "Stop cine playback."},
    {"apply_preset", "Apply a named display window / contrast preset."},
    {"set_window", "Set an explicit window width and center given as two numbers."},
    {"select_tool",
     "Select the mouse tool for the next drag or click (does not draw anything by itself)."},
    {"adjust_view", "Fit, reset, rotate, flip, invert or zoom the image."},
    {"undo", "Undo the last mark or measurement change."},
    {"redo", "Redo the last undone mark or measurement change."},
    {"set_panels", "Show or hide the series panel and the details panel."},
    {"set_layout", "Switch between one view and two comparison views."},
    {"show_library", "Leave the viewer and go back to the study library."},
    {"show_anatomy",
     "Show, highlight, outline or locate an organ, vessel or the spine, or measure its volume, "
     "by automatic 3D segmentation: liver, pancreas, spleen, kidneys, aorta, vertebrae."},
    {"show_3d",
     "Open the 3D view: a 3D model built from the segmentation of the chosen structures, or "
     "the volume rendering of the whole series."},
    {"bone_density",
     "Opportunistic osteoporosis screen: measure the L1 vertebra's attenuation on this CT."},
    {"muscle_density",
     "Measure back (paraspinal) muscle density and fat infiltration, a muscle quality marker, "
     "on this CT."},
    {"screen_abdomen",
     "Screen the abdominal CT for disease with ORVEX: 146 findings across 18 organs, ranked, "
     "with the organ behind the top finding outlined."},
    {"describe_image", "Describe or answer a question about the image currently displayed."},
    {"explore_scan", "Search or check through several images of the scan for something specific."},
    {"review_whole_scan",
     "Have AI review every image of the study or series systematically (full analysis)."},
    {"open_report",
     "Open the report builder to write or dictate a report from a template (open a report, a "
     "CT chest report, change the report template)."},
    {"generate_report",
     "Generate the report from the observations dictated in the open report builder."},
    {"select_series", "Show a different series that is already loaded."},
    {"open_study", "Open a study that is already in the library."},
    {"open_example", "Open one of the bundled example studies."},
    {"general", "Anything else: a question, an explanation, a multi-step or unclear request."},
}};

// The continuation of select_tool_target passes the chosen name on unchanged as the `tool`
// argument, so the spelling and capitals matter; only the label is free text.
constexpr std::array<TableChoice, 11> kMouseTools{{
    {"WindowLevel", "window / level (contrast) drag"},
    {"Pan", "pan"},
    {"Zoom", "zoom"},
    {"StackScroll", "scroll through images by dragging"},
    {"Length", "length measurement"},
    {"Angle", "angle measurement"},
    {"EllipticalROI", "ellipse ROI"},
    {"Probe", "pixel value probe"},
    {"ArrowAnnotate", "arrow annotation"},
    {"Label", "text label"},
    {"NumberedPoint", "numbered point"},
}};

// These names become the `action` argument of transform_viewer as they are. They carry no amount:
// "rotate" is one turn of 90 degrees and "zoomIn" one step.
constexpr std::array<TableChoice, 8> kViewAdjustments{{
    {"fit", "fit the image to the view"},
    {"reset", "reset zoom, pan, rotation and flips"},
    {"rotate", "rotate 90 degrees"},
    {"flipH", "flip horizontally"},
    {"flipV", "flip vertically"},
    {"invert", "invert grayscale"},
    {"zoomIn", "zoom in one step"},
    {"zoomOut", "zoom out one step"},
}};

// The four names cover each on/off combination of the two panels. The set_panels_target builder
// tests the first three by their exact text; "none" needs no test, since failing the others
// already hides both.
constexpr std::array<TableChoice, 4> kPanels{{
    {"series+details", "show both panels"},
    {"series-only", "show the series panel, hide details"},
    {"details-only", "show the details panel, hide series"},
    {"none", "hide both panels"},
}};

// A name holds two settings at once, the layout and the viewport to control: "compare-2" stands
// for layout "compare" with viewport 2. The number is matched as part of the whole name, not
// parsed, so a "compare-3" added here would select viewport 1.
constexpr std::array<TableChoice, 3> kLayouts{{
    {"single", "one view"},
    {"compare-1", "two views side by side, control the first"},
    {"compare-2", "two views side by side, control the second"},
}};

// "kidneys" is a single name for the pair, sent as one entry of `structures`, so the single-sided
// labels say "only" to keep the three apart. The "volume" choice is kept out of this table because
// only show_3d_target turns it into an empty list; show_anatomy_target would send it as a
// structure name.
constexpr std::array<TableChoice, 7> kOrgans{{
    {"liver", "liver"},
    {"pancreas", "pancreas"},
    {"spleen", "spleen"},
    {"kidneys", "both kidneys, or \"the kidneys\""},
    {"kidney_left", "left kidney only"},
    {"kidney_right", "right kidney only"},
    {"aorta", "aorta"},
}};

// Separate from kOrgans, so that the spine can be offered without the organs, as fits the MR
// description of show_anatomy, which speaks of vertebrae alone. "spine" is the choice when no part
// is named.
constexpr std::array<TableChoice, 4> kSpineRegions{{
    {"spine", "the spine or vertebrae in general, whatever part the scan covers"},
    {"lumbar_spine", "lumbar spine (L1 to L5 and sacrum)"},
    {"thoracic_spine", "thoracic spine (T1 to T12)"},
    {"cervical_spine", "cervical spine (C1 to C7)"},
}};

// The name is sent as the `id` of open_example_study. Names are unique within a table only:
// "brain" is an MRI study here and a CT window in kDisplayPresets, so a name means nothing without
// its question.
constexpr std::array<TableChoice, 11> kExampleStudies{{
    {"ct", "bundled example Lung CT (49 images)"},
    {"mr", "bundled example Breast MRI (60 images)"},
    {"cr", "bundled example chest radiograph (1 image)"},
    {"brain", "bundled 3D example Brain MRI 3D (176 slices, 1 mm isotropic)"},
    {"dce", "bundled 4D example Breast DCE-MRI (20 slices \u00D7 25 contrast time points)"},
    {"4dct", "bundled 4D example Lung 4D CT (11 slices \u00D7 10 breathing phases)"},
    {"perfusion", "bundled 4D example Brain perfusion MRI (20 slices \u00D7 45 time points)"},
    {"hip", "bundled orthopedic example hip radiographs (AP and frog-leg lateral)"},
    {"shoulder", "bundled orthopedic example shoulder radiographs (3 views)"},
    {"lumbar", "bundled orthopedic example lumbar spine MRI (sagittal T1, T2, STIR)"},
    {"spine-ct", "bundled orthopedic 3D example spine CT with bone metastases (221 slices)"},
}};

// The names go into the `preset` argument of apply_viewer_preset. Five labels are marked (CT);
// "embedded" and "auto" are not tied to a modality.
constexpr std::array<TableChoice, 7> kDisplayPresets{{
    {"embedded", "DICOM default window"},
    {"auto", "Auto contrast"},
    {"lung", "Lung window (CT)"},
    {"soft", "Soft tissue window (CT)"},
    {"bone", "Bone window (CT)"},
    {"brain", "Brain window (CT)"},
    {"abdomen", "Abdomen window (CT)"},
}};

}  // namespace

// The spans returned here and below view constants with static storage, so they stay valid for the
// whole run and nothing is copied.
std::span<const std::string_view> rules() {
  return kRules;
}
std::span<const Operation> operations() {
  return kOperations;
}

// Matches the whole name, case included. An unknown name gives an empty view, which can't be
// confused with a result because every row has a description.
std::string_view operation_description(std::string_view name) {
  for (const Operation& op : kOperations) {
    if (op.name == name) return op.description;
  }
  return {};
}

std::span<const TableChoice> mouse_tools() {
  return kMouseTools;
}
std::span<const TableChoice> view_adjustments() {
  return kViewAdjustments;
}
std::span<const TableChoice> panels() {
  return kPanels;
}
std::span<const TableChoice> layouts() {
  return kLayouts;
}
std::span<const TableChoice> organs() {
  return kOrgans;
}
std::span<const TableChoice> spine_regions() {
  return kSpineRegions;
}
std::span<const TableChoice> example_studies() {
  return kExampleStudies;
}
std::span<const TableChoice> display_presets() {
  return kDisplayPresets;
}

}  // namespace lumivane::core::assistant::catalogue
