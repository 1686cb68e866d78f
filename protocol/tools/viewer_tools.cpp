/*
 * Holds the table of viewer tools, with the texts, schemas, time limits and flags of each, and
 * looks rows up by name. The position of a row matters as much as its name: the alternatives of
 * `ParsedTool` and the parsed schemas in tool_validation.cpp are matched to rows by index.
 * Assertions after the table therefore stop the build when counts, order or names no longer agree.
 * Both lookups are plain scans over constant data, so they need no setup and no locking. To add a
 * tool, change the table, the tool count and `ParsedTool` together.
 */
#include "protocol/tools/viewer_tools.h"

#include <variant>

#include "protocol/tools/input_schemas.h"
#include "protocol/tools/parsed_tool.h"

namespace lumivane::tools {

using namespace schema_text;

// Fields in order: name, title, description, input schema, time limit (ms), read only,
// hidden from chat, destructive, open world.
constexpr std::array<ViewerToolSpec, kViewerToolCount> VIEWER_TOOLS{{
    {"start_scan_review", "Review scan",
     "Start a persistent background review of EVERY frame in the active series or every "
     "series of the active study. The app processes all frames in bounded batches, sends "
     "actual full-frame pixels to AI, and saves observations, marks, key images and notes. "
     "With measure=true it also places real length/ellipse calipers on significant findings, "
     "and with report=true it drafts a report from all observations and measurements when "
     "done. Returns immediately with progress; do not poll in a loop. The review panel shows "
     "completion and pause/resume. Use for requests to go through a whole scan or series, "
     "instead of navigating one frame at a time. Choose current windows unless the user "
     "requests particular CT windows.",
     kStartScanReviewSchema, 60000, false, false, false, true},
    {"get_scan_review", "Read scan review",
     "Read scan review progress, its running summary and, once every frame is processed, the "
     "impression and checklist answers decided from every frame (images that disagreed are "
     "re-checked by a stronger model). Report the impression, not the running summary, when "
     "it is present. Completed means every planned frame was processed. A running review "
     "continues without repeated tool calls.",
     kNoInputSchema, 60000, true, false, false, false},
    {"control_scan_review", "Pause / resume review",
     "Pause the running review or resume it from its saved checkpoint. Completed marks are "
     "preserved.",
     kControlScanReviewSchema, 60000, false, false, false, false},
    {"open_report", "Open report",
     "Open the report builder beside the viewer, where the radiologist dictates or types "
     "observations and generates a report from a radiology template. template names the "
     "template, for example \"CT chest non-contrast\", \"MR knee\" or \"chest x-ray PA and "
     "lateral\"; pass an empty string to keep the current template (or list the templates for "
     "the open study's modality). Returns the chosen template, or up to eight candidates "
     "when the request fits several: ask which one, then call again with its exact name. Use "
     "this, not start_scan_review, when the user wants to write, start or dictate a report "
     "themselves.",
     kOpenReportSchema, 60000, false, false, false, false},
    {"add_report_observation", "Add observation",
     "Add one observation to the open report in the radiologist's own words, linked to the "
     "image on screen. Opens the report builder if it is closed.",
     kAddReportObservationSchema, 60000, false, false, false, false},
    {"generate_report", "Generate report",
     "Fill the chosen report template from the observations and show the report in the "
     "report builder for the radiologist to review and edit. Needs a template and at least "
     "one observation. Waits until the report is written and returns it; do not repeat it in "
     "chat unless asked.",
     kNoInputSchema, 60000, false, false, false, false},
    {"segment_anatomy", "Segment anatomy",
     "Find, outline and measure organs, vessels and spine bones on the active series with "
     "TotalSegmentator, an automatic 3D segmentation model. Shows the requested structures "
     "as a colored overlay on every image, moves to the image where the first one is "
     "largest, and returns for each its volume (mL), mean attenuation (HU, CT only), size "
     "(mm), the image range it spans, and whether it is cut off by the edge of the scan. Use "
     "it to show, highlight, outline or locate one of these structures (\"show me the "
     "pancreas\", \"where is the aorta?\", \"label the lumbar vertebrae\") or to measure it "
     "(\"what is the liver volume?\"), instead of stepping through images. CT: every "
     "structure. MRI: the spine only (vertebrae C1 to L5 and sacrum). The first request on a "
     "series sends its pixels (no DICOM header or patient details) to the segmentation "
     "service and takes from 10 seconds to a few minutes; every later request for any "
     "structure on that series reuses the saved result instantly. kidneys means both "
     "kidneys; spine, cervical_spine, thoracic_spine and lumbar_spine (L1 to L5 and sacrum) "
     "mean those bones, and only the ones in the scan are returned. Pass an empty list to "
     "hide the overlay.",
     kStructuresSchema, 300000, false, false, false, true},
    {"show_3d_model", "Show 3D model",
     "Open the 3D reconstruction of the active series (three planes and a rotatable 3D "
     "view). With structures, first segments them as segment_anatomy does (or reuses the "
     "saved result) and draws them in the 3D view as colored surfaces instead of the volume "
     "rendering: use it to build a 3D model of bones or organs (\"show me the lumbar spine in "
     "3D\", \"3D model of the vertebrae from this MRI\"). An empty list opens the volume "
     "rendering only. Returns the segmentation measurements when structures were given. The "
     "3D dialog stays open for the user to rotate; other viewer tools wait until it is "
     "closed.",
     kStructuresSchema, 300000, false, false, false, true},
    {"screen_abdomen", "Orvex abdominal screen",
     "Screen the active contrast-enhanced abdominal CT series with Orvex, a research "
     "vision-language model (Science 2026) that scores 146 findings across 18 organs (liver, "
     "kidney, pancreas, spleen, gallbladder, adrenal gland, stomach, duodenum, small and "
     "large bowel, esophagus, bladder, aorta, portal vein, heart, lung base, rib, sacrum) "
     "from the whole volume. Shows a ranked findings panel on the image, outlines the organ "
     "behind the top finding (or the organ asked for), moves to the image where that organ "
     "is largest, and returns flagged findings with scores and the image range of each "
     "organ. Use it when the user asks what is abnormal on an abdominal CT, to screen or "
     "triage the abdomen, or for Orvex by name; organ re-shows a saved screen for that "
     "organ. Scores rank findings and are not calibrated probabilities; Orvex does not "
     "localize lesions within an organ, so capture_viewport and look before describing "
     "anything. The first run sends the CT pixels (no DICOM header or patient details) to "
     "the Orvex service and takes from about 20 seconds on a GPU to several minutes on a "
     "CPU; later calls on that series reuse the saved result instantly. CT only.",
     kScreenAbdomenSchema, 900000, false, false, false, true},
    {"create_viewer_annotation", "Place image mark",
     "Actually draw and save an arrow, text label or point using a captureId returned by "
     "capture_viewport. Coordinates are normalized [x,y] relative to the full captured "
     "image, origin top-left. Arrow points are [tip,tail]; label/point has one point. "
     "Anchors to the captured source frame even if the viewer has since moved. AI marks are "
     "labeled and undoable. Capture the image first; never guess coordinates from metadata.",
     kCreateViewerAnnotationSchema, 60000, false, false, false, false},
    {"save_viewer_key_image", "Save key image",
     "Save a named key image and optional image-linked note for a captureId returned by "
     "capture_viewport, preserving its exact frame and viewing settings.",
     kSaveViewerKeyImageSchema, 60000, false, false, false, false},
    {"create_viewer_measurement", "Measure on image",
     "Actually draw and save a measurement using a captureId returned by capture_viewport, "
     "and return its value. Coordinates are normalized [x,y] relative to the full captured "
     "image, origin top-left. length: two endpoints, returns the distance. angle: three "
     "points with the vertex in the middle, returns degrees. ellipse: two opposite corners "
     "of the bounding box, returns the area. label may be an empty string. Values are in "
     "millimetres when the image is calibrated, otherwise pixels. Capture the image first; "
     "never guess coordinates from metadata.",
     kCreateViewerMeasurementSchema, 60000, false, false, false, false},
    {"undo_viewer_annotations", "Undo / redo marks",
     "Undo or redo the most recent annotation or measurement change in the open study, like "
     "the undo and redo buttons.",
     kUndoViewerAnnotationsSchema, 60000, false, false, true, false},
    {"list_viewer_annotations", "List marks",
     "List saved annotations and measurements in the loaded studies with their ids, text, "
     "kind, visibility, series alias and image number. Use before editing or deleting a "
     "mark.",
     kNoInputSchema, 60000, true, false, false, false},
    {"update_viewer_annotation", "Edit mark",
     "Change the text of a saved mark or measurement, or show/hide it. Use an annotationId "
     "from list_viewer_annotations. Pass an empty label to keep the current text and null "
     "for visible to leave visibility unchanged.",
     kUpdateViewerAnnotationSchema, 60000, false, false, true, false},
    {"delete_viewer_annotation", "Delete mark",
     "Delete a saved mark or measurement by annotationId. This is undoable with "
     "undo_viewer_annotations.",
     kDeleteViewerAnnotationSchema, 60000, false, false, true, false},
    {"capture_viewport", "Inspect current image",
     "Capture the active viewport as an image with its visible annotations and current "
     "slice/window metadata. Use this to see the scan before describing visual content, and "
     "again after navigating or changing the display. Captures only the viewer, not other "
     "browser tabs.",
     kNoInputSchema, 60000, true, false, false, false},
    {"capture_series_overview", "Look over the series",
     "Render small thumbnails of the images of the active series (of the current phase for "
     "4D) without changing the view, for a fast visual overview. Used by the navigator; "
     "returns JPEG frames with their image numbers.",
     kCaptureSeriesOverviewSchema, 90000, true, true, false, false},
    {"get_viewer_state", "Read viewer state",
     "Read loaded studies, series, active image, window/level, selected tool and panel "
     "layout. Uses session aliases and technical metadata; excludes patient identifiers and "
     "free-text DICOM descriptions.",
     kNoInputSchema, 60000, true, false, false, false},
    {"list_example_studies", "List examples",
     "List the bundled public CT, MRI and radiograph example studies, including a 3D brain "
     "MRI and 4D breast DCE-MRI, lung CT and brain perfusion.",
     kNoInputSchema, 60000, true, false, false, false},
    {"open_example_study", "Open example",
     "Load a bundled public example and wait until its first displayed image is ready.",
     kOpenExampleStudySchema, 60000, false, false, false, false},
    {"open_library_study", "Open study",
     "Open a study that is already in the library, imported or example, and restore its last "
     "saved view. Use a studyId alias returned by get_viewer_state. Waits until the image is "
     "displayed.",
     kOpenLibraryStudySchema, 60000, false, false, false, false},
    {"show_viewer_library", "Back to library",
     "Leave the viewer and show the study library, like the back button. Loaded studies stay "
     "available.",
     kNoInputSchema, 60000, false, false, false, false},
    {"select_viewer_series", "Select series",
     "Open an already loaded series in the active viewport. Use a seriesId alias returned by "
     "get_viewer_state.",
     kSelectViewerSeriesSchema, 60000, false, false, false, false},
    {"navigate_viewer_slice", "Go to image",
     "Display a 1-based image number in the active viewport. Waits for decoding and reports "
     "failure if the image cannot be displayed.",
     kNavigateViewerSliceSchema, 60000, false, false, false, false},
    {"step_viewer_slice", "Step through images",
     "Move through the active series relative to the current image: next or previous by "
     "count images (use 1 for a single step), or jump to the first or last image (count is "
     "ignored). Use this to scroll back and forth. Waits for the image to display.",
     kStepViewerSliceSchema, 60000, false, false, false, false},
    {"navigate_viewer_phase", "Go to phase",
     "For a 4D series (get_viewer_state reports image.phase), show a 1-based phase or time "
     "point at the current slice position, for example to compare cardiac phases or contrast "
     "time points. Waits for decoding.",
     kNavigateViewerPhaseSchema, 60000, false, false, false, false},
    {"set_viewer_playback", "Play / pause cine",
     "Start or stop automatic cine playback through the active series, like pressing the "
     "play button. A 4D series plays through time at the current slice unless the user "
     "switched playback to slices.",
     kSetViewerPlaybackSchema, 60000, false, false, false, false},
    {"set_viewer_window", "Set window / level",
     "Set the active image window width and center. Read the viewer state first.",
     kSetViewerWindowSchema, 60000, false, false, false, false},
    {"apply_viewer_preset", "Apply display preset",
     "Apply a window preset. Named anatomical presets are for CT; default and auto work on "
     "other modalities.",
     kApplyViewerPresetSchema, 60000, false, false, false, false},
    {"set_viewer_tool", "Select tool",
     "Choose the tool used by the next mouse drag or click. Selecting a measurement tool "
     "does not draw a measurement.",
     kSetViewerToolSchema, 60000, false, false, false, false},
    {"transform_viewer", "Adjust image view",
     "Fit, reset, rotate 90 degrees, flip, invert, or incrementally zoom the active image.",
     kTransformViewerSchema, 60000, false, false, false, false},
    {"set_viewer_panels", "Show / hide panels",
     "Set visibility of the series and image details panels.", kSetViewerPanelsSchema, 60000, false,
     false, false, false},
    {"set_viewer_layout", "Change layout",
     "Switch between one view and two comparison views, and select which viewport to "
     "control.",
     kSetViewerLayoutSchema, 60000, false, false, false, false},
}};

namespace {

// Compares table and variant position by position at compile time. The unnamed parameter is there
// only to let the compiler deduce the indices 0, 1, 2 and so on; its value is not used.
template <std::size_t... I>
constexpr bool alternatives_follow_rows(std::index_sequence<I...>) {
  // The fold joins one comparison per index with `&&`, so a single mismatch makes the whole result
  // false. For index 1 it asks whether the second alternative's `tool_name` equals
  // "get_scan_review". Each alternative must offer a `tool_name` usable in a constant expression,
  // or the file does not compile. Names are compared, not fields, so a record whose members drift
  // from its input schema is not noticed here.
  return ((std::variant_alternative_t<I, ParsedTool>::tool_name == VIEWER_TOOLS[I].name) && ...);
}

// Being `constexpr`, this runs during compilation and costs nothing at run time; the quadratic
// comparison is no concern for a table of this size.
constexpr bool names_unique() {
  for (std::size_t i = 0; i < VIEWER_TOOLS.size(); ++i) {
    // Stopping at `j < i` compares each pair once and keeps a row from being compared with itself,
    // which would report every table as having duplicates. The row at index 3, for example, is
    // compared with rows 0, 1 and 2.
    for (std::size_t j = 0; j < i; ++j) {
      if (VIEWER_TOOLS[i].name == VIEWER_TOOLS[j].name) return false;
    }
  }
  return true;
}

// Needed beside the order check, which visits only indices below `kViewerToolCount`: an extra
// alternative at the end of `ParsedTool` would go unseen there. It also gives a readable message
// when an alternative is missing.
static_assert(std::variant_size_v<ParsedTool> == kViewerToolCount,
              "one ParsedTool alternative per viewer tool");
// Code elsewhere relies on this order: `read_tool_input` takes a row index, not a name, to say
// which tool's input it is given. If two rows were swapped without swapping their alternatives, a
// position would stand for one tool in the table and another in the variant. Moving a row
// therefore means moving its alternative as well.
static_assert(alternatives_follow_rows(std::make_index_sequence<kViewerToolCount>{}),
              "the n-th ParsedTool alternative is the n-th row of VIEWER_TOOLS");
// `find_viewer_tool` stops at the first match, so a second row with the same name could never be
// reached by name, and its schema, time limit and flags would have no effect on calls.
static_assert(names_unique(), "a tool call names its tool by name alone");

}  // namespace

// Gives the row with exactly this name, or null. Case and surrounding blanks count, so
// "Open_report" finds nothing. The pointer leads into the constant table and stays valid for the
// whole run, which lets `ViewerToolCall` keep it as `spec`. It must remain a pointer into
// VIEWER_TOOLS and not to a copy, because `tool_input_schema` subtracts the table's start from it
// to get the row number.
const ViewerToolSpec* find_viewer_tool(std::string_view name) {
  // The loop variable has to be a reference: with a copy, the address returned below would belong
  // to a local that is gone after the return.
  for (const ViewerToolSpec& tool : VIEWER_TOOLS) {
    if (tool.name == name) return &tool;
  }
  // Callers must test for null before using the row. `parse_viewer_tool` turns it into an
  // `unknown_tool` failure, and `tool_input_schema` into a JSON null.
  return nullptr;
}

// Gives the limit from the tool's row in milliseconds: "screen_abdomen" yields 900000, which is 15
// minutes, "segment_anatomy" 300000, which is 5 minutes, and "open_report" 60000.
std::uint64_t viewer_tool_time_limit_ms(std::string_view name) {
  const ViewerToolSpec* tool = find_viewer_tool(name);
  // An unknown name gets one minute, the same limit that many rows carry, so the answer cannot
  // tell whether a tool exists; use `find_viewer_tool` for that. The fallback is written out here
  // and is separate from the table, so changing the rows does not change it.
  return tool ? tool->time_limit_ms : 60000;
}

}  // namespace lumivane::tools
