/*
 * Sends sample records through the ways they can be carried, as JSON text and as a parsed value,
 * and expects an equal record back from both. The first test passes each type's four operations to
 * expect_round_trip, which also requires both writers to give the same text. The second damages
 * one member of a sample at a time and expects the value writers to refuse it with the exact path.
 * It depends on which optional members a given sample number has, so changes to the sample
 * functions can break it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "protocol/workspace/archive_file_record.h"
#include "protocol/workspace/workspace.h"
#include "read_cases.h"
#include "sample_workspace.h"
#include "tests/support/numbers.h"

namespace lumivane::workspace {
namespace {

using testing::expect_round_trip;
using testing::generic_from_value;
using testing::generic_to_value;

using lumivane::testing::kNaN;
// JSON has no notation for infinity or NaN, so neither can survive as a number.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RoundTrip, EveryRecordReadsBackEqualFromEveryCarrier) {
  // Twelve samples of each, so that every optional member is both present and absent.
  for (std::size_t i = 0; i < 12; ++i) {
    // Adds the item number to failure messages. A failed ASSERT inside expect_round_trip leaves
    // that helper only, so the remaining types and items still run.
    SCOPED_TRACE(i);
    // The four functions must follow the member order of Forms: text writer, text reader, value
    // writer, value reader.
    expect_round_trip<ImageReference>({serialize_image_reference, read_image_reference_json,
                                       image_reference_to_json, read_image_reference_value},
                                      sample::image(i));
    expect_round_trip<Display>(
        {serialize_display, read_display_json, display_to_json, read_display_value},
        sample::display(i));
    expect_round_trip<SavedView>(
        {serialize_saved_view, read_saved_view_json, saved_view_to_json, read_saved_view_value},
        sample::view(i));
    expect_round_trip<Navigation>(
        {serialize_navigation, read_navigation_json, navigation_to_json, read_navigation_value},
        sample::navigation(i));
    // Twelve items also cover the seven tools. The coordinates are awkward on purpose: point(1, 0)
    // has x = 7 and gives -99.125, about 1.75e-6 and 1e16 + 7, which a double rounds to
    // 10000000000000008, and the text must bring them back equal.
    expect_round_trip<Annotation>(
        {serialize_annotation, read_annotation_json, annotation_to_json, annotation_from_value},
        sample::annotation(i));
    expect_round_trip<TextBox>(
        {serialize_text_box, read_json<TextBox>, text_box_to_json, text_box_from_value},
        TextBox{sample::point(i, 1), i % 2 == 0});
    expect_round_trip<KeyImage>(
        {serialize_key_image, read_key_image_json, key_image_to_json, key_image_from_value},
        sample::key_image(i));
    expect_round_trip<ImageNote>(
        {serialize_image_note, read_image_note_json, image_note_to_json, image_note_from_value},
        sample::note(i));
    expect_round_trip<ReportObservation>(
        {serialize_report_observation, read_report_observation_json, report_observation_to_json,
         report_observation_from_value},
        sample::observation(i));
    // i % 3 gives zero to two observations, so the empty list makes the trip as well.
    expect_round_trip<Report>(
        {serialize_report, read_report_json, report_to_json, report_from_value},
        sample::report(i, i % 3));
    expect_round_trip<StructureMeasurement>(
        {serialize_structure_measurement, read_structure_measurement_json,
         structure_measurement_to_json, structure_measurement_from_value},
        sample::structure(i));
    expect_round_trip<Segmentation>({serialize_segmentation, read_segmentation_json,
                                     segmentation_to_json, segmentation_from_value},
                                    sample::segmentation(i, i % 4));
    // This type has no value functions of its own, so the generic ones fill the last two places.
    expect_round_trip<WorkspaceStudy>(
        {serialize_workspace_study, read_workspace_study_json, generic_to_value<WorkspaceStudy>,
         generic_from_value<WorkspaceStudy>},
        sample::study(i));
    expect_round_trip<FileRecord>({write_file_record_json, read_file_record_json,
                                   generic_to_value<FileRecord>, generic_from_value<FileRecord>},
                                  sample::file_record(i));
  }
  // Gives 2000 annotations, 1000 notes, 500 key images, 100 reports and 5 segmentations. The
  // screening runs hold members out of key order, and since the texts are compared, that order has
  // to survive parsing.
  expect_round_trip<Workspace>({serialize_workspace, read_workspace_json,
                                generic_to_value<Workspace>, generic_from_value<Workspace>},
                               sample::large_workspace(2000));
  // A default workspace covers the other end, with its lists empty and its scanReview absent.
  expect_round_trip<Workspace>({serialize_workspace, read_workspace_json,
                                generic_to_value<Workspace>, generic_from_value<Workspace>},
                               Workspace{});
}

// What the writer would turn into null (or into text that no reader takes) is refused
// by the writers to a parsed value, naming the place; the record is never stored.
TEST(RoundTrip, WhatWouldNotReadBackIsRefusedWhenStored) {
  // Sample 0 has two points, so points[1] is the last one and index 2 its third coordinate.
  Annotation annotation = sample::annotation(0);
  annotation.points[1][2] = kNaN;
  Annotation up = sample::annotation(0);
  up.up = Point3{0, kInf, 0};
  // Sample 3 is used because a text box exists only where the number divides by three;
  // dereferencing it on sample 1 would be undefined.
  Annotation box = sample::annotation(3);
  box.textBox->worldPosition[0] = -kInf;
  Annotation tool = sample::annotation(1);
  // The samples use tool values 0 to 6, so 7 is the first one without an enumerator.
  tool.tool = static_cast<AnnotationTool>(7);
  KeyImage key_image = sample::key_image(1);
  // Odd view numbers carry a display, which makes this dereference valid; the same holds for
  // observation 1 and slot 0 below.
  key_image.view.display->pan[0] = kNaN;
  ImageNote note = sample::note(0);
  // The lead byte E2 announces three bytes, but two are given.
  note.annotationId = "\xE2\x82";  // cut short
  Report report = sample::report(0, 3);
  report.observations[1].view->display->zoom = kInf;
  Navigation navigation = sample::navigation(1);
  navigation.slots[0]->display->rotation = kNaN;
  StructureMeasurement mean = sample::structure(0);
  mean.meanHu = kNaN;  // would read back as absent
  StructureMeasurement core = sample::structure(1);
  core.coreFatPercent = kInf;
  Segmentation segmentation = sample::segmentation(0, 3);
  // Index 2 is the last of the three structures requested, so the check has to walk the whole list
  // to find it.
  segmentation.structures[2].extentMm[1] = kNaN;
  Workspace workspace = sample::large_workspace(40);
  workspace.annotations[31].normal[0] = kNaN;
  Workspace review;
  review.scanReview = json::Value();  // a present null would read back as absent

  // The results are computed while this table is built, so the damage above must come first.
  const struct {
    const char* name;
    json::Result<json::Value> got;
    const char* reason;
  } cases[] = {
      {"point", annotation_to_json(annotation), "non-finite number at `points[1][2]`"},
      {"up", annotation_to_json(up), "non-finite number at `up[1]`"},
      {"text box", annotation_to_json(box), "non-finite number at `textBox.worldPosition[0]`"},
      {"tool", annotation_to_json(tool), "unknown enumerator at `tool`"},
      {"key image", key_image_to_json(key_image), "non-finite number at `view.display.pan[0]`"},
      {"note", image_note_to_json(note), "text that is not UTF-8 at `annotationId`"},
      {"report", report_to_json(report),
       "non-finite number at `observations[1].view.display.zoom`"},
      {"navigation", navigation_to_json(navigation),
       "non-finite number at `slots[0].display.rotation`"},
      {"mean", structure_measurement_to_json(mean), "non-finite number at `meanHu`"},
      {"core", structure_measurement_to_json(core), "non-finite number at `coreFatPercent`"},
      {"segmentation", segmentation_to_json(segmentation),
       "non-finite number at `structures[2].extentMm[1]`"},
      {"workspace", json::to_value(workspace), "non-finite number at `annotations[31].normal[0]`"},
      {"scan review", json::to_value(review), "null held as a present value at `scanReview`"},
  };
  for (const auto& c : cases) {
    // Has to precede the next line, which reads an error that exists only when the conversion
    // failed.
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().reason, c.reason) << c.name;
  }
  // json::check reports the same path on the record itself, without going through a parsed value.
  EXPECT_EQ(json::check(workspace).error().reason,
            "non-finite number at `annotations[31].normal[0]`");
}

}  // namespace
}  // namespace lumivane::workspace
