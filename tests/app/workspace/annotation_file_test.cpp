#include "core/workspace/annotation_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/workspace/workspace_store.h"
#include "tests/app/workspace/archive_fixture.h"

namespace lumivane::app {
namespace {

using namespace testing;

std::filesystem::path write_json(TestApp& t, const std::string& text,
                                 const std::string& name = "marks.json") {
  const auto path = t.dir() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string v2(const std::string& annotations, const std::string& version = "2") {
  return R"({"application":"Lumivane","version":)" + version + R"(,"annotations":)" + annotations +
         "}";
}

std::string measurement(const dicom::Instance& image, const std::string& frame,
                        const std::string& id = "m1") {
  return R"({"id":")" + id + R"(","tool":"Probe","instanceUID":")" + image.sopUID +
         R"(","seriesUID":")" + image.seriesUID + R"(","frame":)" + frame +
         R"(,"points":[[1,2,3]]})";
}

std::string v1(const std::string& measurements) {
  return R"({"application":"Lumivane","version":1,"measurements":[)" + measurements + "]}";
}

std::size_t saved_annotations(TestApp& t) {
  return core::workspace::load_workspace_state(*t.state().library)->annotations.size();
}

const std::string kNotValid = "This is not a valid Lumivane annotation file.";

TEST(AnnotationFile, ReadsBothLayoutsAndRefusesWhatIsNotOne) {
  TestApp t;
  t.add_images(sample_images());
  const dicom::Instance ct = image_of(t, 0), mr = image_of(t, 1);
  const std::string one = "[" + annotation_json("a1", ct) + "]";
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {v2(one), R"({"added":0,"duplicates":0,"studyIds":[],"annotations":1,"keyImages":0,)"
                R"("notes":0,"annotationsOnly":true})"},
      {v2(one, "2.0"), "1"},
      {v2("[]"), "0"},
      {v2(one, R"("2")"), kNotValid},
      {v2(one, "3"), kNotValid},
      {R"({"application":"lumivane","version":2,"annotations":[]})", kNotValid},
      {"not json", kNotValid},
      {v2("[" + annotation_json("", ct) + "]"), "Annotation id is missing or too long."},
      {v2("[" + annotation_json("a1", ct, 2) + "]"),
       "Import the matching DICOM study before restoring these annotations."},
      {v1(measurement(mr, "1")), "1"},
      {v1(measurement(mr, "0")), kNotValid},
      {v1(measurement(mr, "1.5")), kNotValid},
      {v1(measurement(mr, "4294967296")), kNotValid},
      {v1(measurement(mr, "2")),
       "Import the matching DICOM study before restoring these measurements."},
      {v1(measurement(mr, "1", "")), "Annotation id is missing or too long."},
  };
  for (const auto& c : cases) {
    const std::string got = restore(t, write_json(t, c.text));
    if (c.want.starts_with("{") || !std::isdigit(static_cast<unsigned char>(c.want[0]))) {
      EXPECT_EQ(got, c.want) << c.text.substr(0, 200);
    } else {
      EXPECT_NE(got.find(R"("annotations":)" + c.want + ","), std::string::npos) << got;
    }
  }
}

TEST(AnnotationFile, AMeasurementLiesOnThePlaneOfItsImage) {
  TestApp t;
  t.add_images(sample_images());
  const dicom::Instance mr = image_of(t, 1);
  ASSERT_EQ(mr.orientation.size(), 6u);
  ASSERT_NE(restore(t, write_json(t, v1(measurement(mr, "1")), "OLD.JSON")).find("true"),
            std::string::npos);
  const auto saved = core::workspace::load_workspace_state(*t.state().library)->annotations;
  ASSERT_EQ(saved.size(), 1u);
  const auto& o = mr.orientation;
  EXPECT_EQ(saved[0].normal,
            (workspace::Point3{o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5],
                               o[0] * o[4] - o[1] * o[3]}));
  EXPECT_EQ(saved[0].color, "#b8f2d4");
  EXPECT_EQ(saved[0].target.studyUID, mr.studyUID);
  EXPECT_EQ(saved[0].tool, workspace::AnnotationTool::Probe);
}

TEST(AnnotationFile, MergesByIdWithinTheLimits) {
  TestApp t;
  t.add_images(sample_images());
  const dicom::Instance ct = image_of(t, 0);
  ASSERT_EQ(put(t, "annotations", "[" + annotation_json("saved", ct) + "]"), "null");
  // The later of two equal ids takes the earlier's place; the count still holds both.
  const std::string twice = v2("[" + annotation_json("saved", ct) + "," + annotation_json("n", ct) +
                               "," + annotation_json("n", ct) + "]");
  EXPECT_NE(restore(t, write_json(t, twice)).find(R"("annotations":3,)"), std::string::npos);
  EXPECT_EQ(saved_annotations(t), 2u);

  EXPECT_EQ(restore(t, write_json(t, v2(annotations_json(5001, ct)))), kNotValid);
  EXPECT_EQ(restore(t, write_json(t, v2(annotations_json(4999, ct, "x")))),
            "A workspace can hold at most 5,000 annotations.");
  EXPECT_EQ(saved_annotations(t), 2u);
}

TEST(AnnotationFile, TheSizeLimitIsTenMiB) {
  TestApp t;
  std::string padded = v2("[]");
  padded.insert(padded.size() - 1, std::string(10 * 1024 * 1024 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 10u * 1024 * 1024);
  EXPECT_NE(restore(t, write_json(t, padded)).find(R"("annotations":0,)"), std::string::npos);
  EXPECT_EQ(restore(t, write_json(t, padded + " ")), "Annotation JSON exceeds 10 MiB.");
}

}  // namespace
}  // namespace lumivane::app
