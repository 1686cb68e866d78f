/*
 * Pins the JSON of the study list and of the import and export results. The listing nests: studies
 * hold series, and a series holds its instances in the same text that `instance_to_json` gives, so
 * the tests build the expected string from that function. An empty value has no single form here:
 * some keys are written as null and others are left out, and the expected strings fix which is
 * which.
 */
#include "protocol/dicom/library_listing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sample_instances.h"

namespace lumivane::dicom {
namespace {

std::string series_text(const SeriesSummary& series) {
  json::Writer w;
  serialize_series_summary(w, series);
  return w.take();
}

TEST(LibraryListing, StudiesAndSeries) {
  // Without a volume reason the key is written as null, but without temporal grouping the
  // `temporal` key is missing altogether.
  SeriesSummary plain{"s1", "1.2.3", "Axial", "CT", 2, {sample::full_instance()}, 1, {}, {}};
  // The opposite case: both optional parts are set, the list of instances is empty, and the NaN
  // series number becomes null.
  SeriesSummary dynamic{"s2",
                        "1.2.4",
                        "Perfusion",
                        "MR",
                        std::numeric_limits<double>::quiet_NaN(),
                        {},
                        40,
                        "Image geometry varies within this series.",
                        TemporalGrouping{10, 4, TemporalBasis::trigger_time, {"0 ms", "250 ms"}}};
  EXPECT_EQ(series_text(plain),
            R"({"id":"s1","uid":"1.2.3","description":"Axial","modality":"CT","number":2.0,)"
            R"("instances":[)" +
                instance_to_json(sample::full_instance()) +
                R"(],"frameCount":1,"volumeReason":null})");
  EXPECT_EQ(
      series_text(dynamic),
      R"({"id":"s2","uid":"1.2.4","description":"Perfusion","modality":"MR","number":null,)"
      R"("instances":[],"frameCount":40,)"
      R"("volumeReason":"Image geometry varies within this series.",)"
      R"("temporal":{"slices":10,"phases":4,"basis":"trigger-time","labels":["0 ms","250 ms"]}})");

  StudySummary own{"1.2", "Head", "Doe^J", "P1", "20240101", {"CT", "MR"}, {}, {}};
  StudySummary example = own;
  // `exampleId` appears only when set, so the two studies differ in that one key at the end.
  example.exampleId = "brain-mr";
  const std::vector<StudySummary> studies = {own, example};
  EXPECT_EQ(serialize_study_list(studies),
            R"([{"id":"1.2","description":"Head","patientName":"Doe^J","patientId":"P1",)"
            R"("date":"20240101","modalities":["CT","MR"],"series":[]},)"
            R"({"id":"1.2","description":"Head","patientName":"Doe^J","patientId":"P1",)"
            R"("date":"20240101","modalities":["CT","MR"],"series":[],"exampleId":"brain-mr"}])");
  EXPECT_EQ(serialize_study_list({}), "[]");
}

TEST(LibraryListing, TemporalBasisTexts) {
  std::string all;
  // Casting the integers from 0 up to `gated_series` relies on the enumerators being consecutive
  // and on that one being last. An enumerator added after it would go untested until this bound
  // moves.
  for (int b = 0; b <= static_cast<int>(TemporalBasis::gated_series); ++b) {
    json::Writer w;
    write_temporal_basis(w, static_cast<TemporalBasis>(b));
    all += w.str() + " ";
  }
  EXPECT_EQ(all, R"("temporal-position" "trigger-time" "acquisition-number" "acquisition-time" )"
                 R"("content-time" "instance-number" "gated-series" )");
}

TEST(LibraryListing, ImportAndExportResults) {
  EXPECT_EQ(serialize_import_summary({3, {}, 0, {"1.2"}}),
            R"({"added":3,"issues":[],"duplicates":0,"studyIds":["1.2"]})");
  // b.dcm stands before a.zip/x on purpose to the check: issues are written in the order given,
  // not sorted by file name.
  EXPECT_EQ(serialize_import_summary({0,
                                      {{"b.dcm", "This file is not a DICOM image."},
                                       {"a.zip/x", "The archive entry is too large."}},
                                      2,
                                      {}}),
            R"({"added":0,"issues":[{"file":"b.dcm","reason":"This file is not a DICOM image."},)"
            R"({"file":"a.zip/x","reason":"The archive entry is too large."}],)"
            R"("duplicates":2,"studyIds":[]})");
  EXPECT_EQ(serialize_import_result({5, 1, {"1.2", "1.3"}, 7, 2, 0, true}),
            R"({"added":5,"duplicates":1,"studyIds":["1.2","1.3"],"annotations":7,)"
            R"("keyImages":2,"notes":0,"annotationsOnly":true})");
  // Unlike `exampleId`, a missing key text is written as null.
  EXPECT_EQ(serialize_export_result({4, 1, {}}), R"({"images":4,"studies":1,"key":null})");
  EXPECT_EQ(serialize_export_result({4, 1, "k3y"}), R"({"images":4,"studies":1,"key":"k3y"})");
}

}  // namespace
}  // namespace lumivane::dicom
