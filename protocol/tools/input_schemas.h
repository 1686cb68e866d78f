/*
 * Supplies the argument rules that a viewer tool call is held to, as constant texts that are
 * parsed once and then both offered to callers and used by `parse_viewer_tool` to validate. What
 * passes is read into `ParsedTool`, which checks only kinds, presence and integer ranges, so a
 * length, pattern or list of names loosened here is caught by no later typed check. The validator
 * knows a limited set of keywords, and a new one needs support there. Property order shows outside
 * too: messages and validated objects follow it.
 */
#pragma once

// The input schemas of the viewer tools as JSON Schema (draft-07) texts, included only by
// viewer_tools.cpp, which puts each into its tool's row.
//
// The texts are offered verbatim (once parsed) to the chat models and to MCP clients, so
// their form is fixed: the top level lists `type`, `properties`, `required` (left out
// when there is no property), `$schema` and `additionalProperties`; every property is
// required, and a nullable one is an `anyOf` of the real schema and null. Inside a
// property schema `type` comes first and its bounds follow (`enum`, `minimum` or
// `exclusiveMinimum`, `maximum`, `minLength`, `maxLength`, `pattern`), except that an
// array lists `minItems` and `maxItems` before its `type`. Bounds are JSON integers.

#include <string_view>

namespace lumivane::tools::schema_text {

// Two adjacent raw literals join into one text. With no properties declared and additional ones
// refused, {} passes and {"a":1} fails.
inline constexpr std::string_view kNoInputSchema =
    R"({"type":"object","properties":{},)"
    R"("$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The line feeds in the raw literal stand between JSON tokens and vanish on parsing; one inside a
// quoted name would break the JSON. `instruction` is trimmed before its length is checked, so a
// text of blanks becomes empty and fails `minLength`. Lengths count UTF-16 units: 4000 allows only
// 2000 characters above U+FFFF.
inline constexpr std::string_view kStartScanReviewSchema = R"({"type":"object","properties":{
"scope":{"type":"string","enum":["series","study"]},
"instruction":{"type":"string","minLength":1,"maxLength":4000},
"windows":{"type":"string","enum":["current","lung-soft","bone-soft","brain-soft"]},
"mark":{"type":"boolean"},
"measure":{"type":"boolean"},
"report":{"type":"boolean"}},
"required":["scope","instruction","windows","mark","measure","report"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The names are those of EnumNames<PauseResume>; a further action needs an enumerator and a name
// there as well.
inline constexpr std::string_view kControlScanReviewSchema = R"({"type":"object","properties":{
"action":{"type":"string","enum":["pause","resume"]}},
"required":["action"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// `template` has no `minLength` because the empty string has a meaning: it keeps the current
// template. The key itself must still be given.
inline constexpr std::string_view kOpenReportSchema = R"({"type":"object","properties":{
"template":{"type":"string","maxLength":300}},
"required":["template"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// `text` is trimmed first, so "  " is refused as too short, and blanks around a text do not count
// towards the 4000.
inline constexpr std::string_view kAddReportObservationSchema = R"({"type":"object","properties":{
"text":{"type":"string","minLength":1,"maxLength":4000}},
"required":["text"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// segment_anatomy and show_3d_model. The last six names are groups: "kidneys" is both
// kidneys, the spine names are their vertebrae ("lumbar_spine" L1 to L5 and the sacrum).
inline constexpr std::string_view kStructuresSchema = R"({"type":"object","properties":{
"structures":{"maxItems":39,"type":"array","items":{"type":"string","enum":[
"liver","pancreas","spleen","kidney_left","kidney_right","aorta",
"autochthon_left","autochthon_right",
"vertebrae_C1","vertebrae_C2","vertebrae_C3","vertebrae_C4","vertebrae_C5","vertebrae_C6",
"vertebrae_C7",
"vertebrae_T1","vertebrae_T2","vertebrae_T3","vertebrae_T4","vertebrae_T5","vertebrae_T6",
"vertebrae_T7","vertebrae_T8","vertebrae_T9","vertebrae_T10","vertebrae_T11","vertebrae_T12",
"vertebrae_L1","vertebrae_L2","vertebrae_L3","vertebrae_L4","vertebrae_L5","sacrum",
"kidneys","back_muscles","spine","cervical_spine","thoracic_spine","lumbar_spine"]}}},
"required":["structures"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// Null is a permitted value, but the key may not be left off: {"organ":null} passes and {} fails.
// The record holds the organ as a plain string, so this list is what limits the names; it has one
// "kidney", where the structure list tells left from right.
inline constexpr std::string_view kScreenAbdomenSchema = R"({"type":"object","properties":{
"organ":{"anyOf":[{"type":"string","enum":[
"liver","kidney","pancreas","spleen","gallbladder","adrenal_gland","stomach","duodenum",
"small_bowel","large_bowel","esophagus","bladder","aorta","portal_vein","heart","lung","rib",
"sacrum"]},{"type":"null"}]}},
"required":["organ"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The schemas do not tie the number of points to the kind: one point with "arrow" passes.
inline constexpr std::string_view kCreateViewerAnnotationSchema =
    R"({"type":"object","properties":{
"captureId":{"type":"string","maxLength":100},
"kind":{"type":"string","enum":["arrow","label","point"]},
"label":{"type":"string","minLength":1,"maxLength":400},
"points":{"minItems":1,"maxItems":2,"type":"array","items":
{"minItems":2,"maxItems":2,"type":"array","items":{"type":"number","minimum":0,"maximum":1}}}},
"required":["captureId","kind","label","points"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// `name` is trimmed before its check and `note` is not, so a blank name fails while a blank or
// empty note passes. A null note becomes an empty optional in the record.
inline constexpr std::string_view kSaveViewerKeyImageSchema = R"({"type":"object","properties":{
"captureId":{"type":"string","maxLength":100},
"name":{"type":"string","minLength":1,"maxLength":200},
"note":{"anyOf":[{"type":"string","maxLength":2000},{"type":"null"}]}},
"required":["captureId","name","note"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The points come before the label here, unlike in create_viewer_annotation.
inline constexpr std::string_view kCreateViewerMeasurementSchema =
    R"({"type":"object","properties":{
"captureId":{"type":"string","maxLength":100},
"kind":{"type":"string","enum":["length","angle","ellipse"]},
"points":{"minItems":2,"maxItems":3,"type":"array","items":
{"minItems":2,"maxItems":2,"type":"array","items":{"type":"number","minimum":0,"maximum":1}}},
"label":{"type":"string","maxLength":400}},
"required":["captureId","kind","points","label"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The direction is required, so a call without it is refused and not taken as an undo.
inline constexpr std::string_view kUndoViewerAnnotationsSchema =
    R"({"type":"object","properties":{
"direction":{"type":"string","enum":["undo","redo"]}},
"required":["direction"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// An empty `label` is allowed because it keeps the current text, and null for `visible` leaves the
// visibility alone, so a caller can change one without the other. `visible` gets its null from a
// type list, which the validator handles besides `anyOf`. This label is not among the trimmed
// fields.
inline constexpr std::string_view kUpdateViewerAnnotationSchema =
    R"({"type":"object","properties":{
"annotationId":{"type":"string","minLength":1,"maxLength":120},
"label":{"type":"string","maxLength":500},
"visible":{"type":["boolean","null"]}},
"required":["annotationId","label","visible"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// An empty id is refused here; the id is not trimmed, so blanks around it remain part of it.
inline constexpr std::string_view kDeleteViewerAnnotationSchema =
    R"({"type":"object","properties":{
"annotationId":{"type":"string","minLength":1,"maxLength":120}},
"required":["annotationId"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// All three keys must be present, each with null as a choice. A window that is given needs both
// numbers: width 0 fails the exclusive minimum while 0.5 passes, and the center has no bounds, so
// it may be negative. The integer limits are inclusive: a count of 1 fails, 2 and 128 pass.
inline constexpr std::string_view kCaptureSeriesOverviewSchema =
    R"({"type":"object","properties":{
"count":{"anyOf":[{"type":"integer","minimum":2,"maximum":128},{"type":"null"}]},
"size":{"anyOf":[{"type":"integer","minimum":128,"maximum":512},{"type":"null"}]},
"window":{"anyOf":[{"type":"object","properties":{
"width":{"type":"number","exclusiveMinimum":0},
"center":{"type":"number"}},
"required":["width","center"],"additionalProperties":false},{"type":"null"}]}},
"required":["count","size","window"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The record keeps `id` as a plain string, so this list is the check on which ids pass.
inline constexpr std::string_view kOpenExampleStudySchema = R"({"type":"object","properties":{
"id":{"type":"string","enum":["ct","mr","cr","brain","dce","4dct","perfusion","hip","shoulder",
"lumbar","spine-ct"]}},
"required":["id"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The raw literal keeps both backslashes, and JSON parsing turns them into one, giving \d.
// "study-12" passes, "study-" does not. The validator knows just the two id patterns in these
// schemas, so changing one means changing it too.
inline constexpr std::string_view kOpenLibraryStudySchema = R"({"type":"object","properties":{
"studyId":{"type":"string","pattern":"^study-\\d+$"}},
"required":["studyId"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// A series id carries its study's id in front: "study-3-series-2" passes, "study-3" alone fails.
inline constexpr std::string_view kSelectViewerSeriesSchema = R"({"type":"object","properties":{
"seriesId":{"type":"string","pattern":"^study-\\d+-series-\\d+$"}},
"required":["seriesId"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// Slices count from 1, so 0 is refused. The maximum is a fixed cap that knows nothing of the open
// series. A value of 5.0 passes the schema but is then refused by the typed reader, which wants an
// integer.
inline constexpr std::string_view kNavigateViewerSliceSchema = R"({"type":"object","properties":{
"slice":{"type":"integer","minimum":1,"maximum":100000}},
"required":["slice"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// `count` is required with every direction, "first" and "last" included, since the schema cannot
// tie one property to another.
inline constexpr std::string_view kStepViewerSliceSchema = R"({"type":"object","properties":{
"direction":{"type":"string","enum":["next","previous","first","last"]},
"count":{"type":"integer","minimum":1,"maximum":100000}},
"required":["direction","count"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// Phases count from 1 as slices do, with a lower fixed cap.
inline constexpr std::string_view kNavigateViewerPhaseSchema = R"({"type":"object","properties":{
"phase":{"type":"integer","minimum":1,"maximum":10000}},
"required":["phase"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// These are the names of PlaybackAction, a different pair from the "pause" and "resume" of a scan
// review.
inline constexpr std::string_view kSetViewerPlaybackSchema = R"({"type":"object","properties":{
"action":{"type":"string","enum":["play","pause"]}},
"required":["action"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

inline constexpr std::string_view kSetViewerWindowSchema = R"({"type":"object","properties":{
"width":{"type":"number","minimum":1,"maximum":1000000},
"center":{"type":"number","minimum":-1000000,"maximum":1000000}},
"required":["width","center"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// "auto" maps to the enumerator `automatic`; the order matches WindowPreset and its EnumNames.
inline constexpr std::string_view kApplyViewerPresetSchema = R"({"type":"object","properties":{
"preset":{"type":"string","enum":["embedded","auto","lung","soft","bone","brain","abdomen"]}},
"required":["preset"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// Names are matched with their capitals, as MouseTool spells them: "Pan" passes, "pan" fails.
inline constexpr std::string_view kSetViewerToolSchema = R"({"type":"object","properties":{
"tool":{"type":"string","enum":["WindowLevel","Pan","Zoom","StackScroll","Length","Angle",
"EllipticalROI","Probe","ArrowAnnotate","Label","NumberedPoint"]}},
"required":["tool"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// One action per call; the mixed-case names equal the TransformAction enumerators.
inline constexpr std::string_view kTransformViewerSchema = R"({"type":"object","properties":{
"action":{"type":"string","enum":["fit","reset","rotate","flipH","flipV","invert","zoomIn",
"zoomOut"]}},
"required":["action"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// Both flags are required, so a call that means to change one panel must also state the other.
inline constexpr std::string_view kSetViewerPanelsSchema = R"({"type":"object","properties":{
"series":{"type":"boolean"},
"details":{"type":"boolean"}},
"required":["series","details"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

// The viewport counts from 1, and 0 is refused. The two properties are checked apart, so "single"
// with viewport 2 passes here.
inline constexpr std::string_view kSetViewerLayoutSchema = R"({"type":"object","properties":{
"layout":{"type":"string","enum":["single","compare"]},
"activeViewport":{"type":"integer","minimum":1,"maximum":2}},
"required":["layout","activeViewport"],
"$schema":"http://json-schema.org/draft-07/schema#","additionalProperties":false})";

}  // namespace lumivane::tools::schema_text
