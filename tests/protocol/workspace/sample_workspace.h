#pragma once

// Deterministic sample records for tests and benchmarks. Item `i` varies with `i`: every
// optional member is present in some items and absent in others, tools cycle, texts
// need escapes now and then, and floats have fractions. Every record made here passes
// `json::check`, so what is written reads back equal.

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/json/json.h"
#include "protocol/workspace/archive_file_record.h"
#include "protocol/workspace/workspace.h"

namespace lumivane::workspace::sample {

inline std::string uid(std::size_t a, std::size_t b) {
  return "1.2.826.0.1.3680043.8." + std::to_string(a) + "." + std::to_string(b);
}

inline ImageReference image(std::size_t i) {
  return {uid(i / 100, 0), uid(i / 100, i / 10 % 10 + 1), uid(i, 7),
          static_cast<std::uint32_t>(i % 3 + 1)};
}

inline Display display(std::size_t i) {
  const double x = static_cast<double>(i);
  return {400 + x,    40.5 - x,   1.25,      {x * 0.5, -x / 3}, 90.0 * static_cast<double>(i % 4),
          i % 2 == 0, i % 3 == 0, i % 5 == 0};
}

inline SavedView view(std::size_t i) {
  SavedView v{image(i), std::nullopt};
  if (i % 2 == 1) v.display = display(i);
  return v;
}

inline Navigation navigation(std::size_t i) {
  Navigation n;
  n.screen = i % 2 ? Screen::viewer : Screen::library;
  if (i % 3 != 0) n.slots[0] = view(i);
  if (i % 4 == 1) n.slots[1] = view(i + 1);
  n.active = static_cast<std::uint8_t>(i % 2);
  n.split = i % 4 == 1;
  n.sidebar = true;
  n.inspector = i % 5 == 0;
  return n;
}

inline Point3 point(std::size_t i, std::size_t k) {
  const double x = static_cast<double>(i * 7 + k);
  return {x * 0.125 - 100, 2.5e-7 * x, 1e16 + x};
}

inline Annotation annotation(std::size_t i) {
  static constexpr std::size_t kPoints[] = {2, 3, 4, 1, 2, 1, 2};
  Annotation a;
  a.id = "ann-" + std::to_string(i);
  a.target = image(i);
  a.tool = static_cast<AnnotationTool>(i % 7);
  a.label = i % 10 == 0 ? "lésion \"A\"\n\x1f/" : "Length " + std::to_string(i);
  a.color = i % 2 ? "#ff8800" : "yellow";
  a.visible = i % 3 != 0;
  for (std::size_t k = 0; k < kPoints[i % 7]; ++k) a.points.push_back(point(i, k));
  a.normal = {0, 0, 1};
  if (i % 2 == 0) a.up = Point3{0, -1, 0};
  if (i % 3 == 0) a.textBox = TextBox{point(i, 9), i % 2 == 1};
  return a;
}

inline KeyImage key_image(std::size_t i) {
  return {"key-" + std::to_string(i), "Key image " + std::to_string(i), view(i),
          "2024-05-0" + std::to_string(i % 9 + 1) + "T10:00:00.000Z"};
}

inline ImageNote note(std::size_t i) {
  ImageNote n{"note-" + std::to_string(i), image(i), std::nullopt, "Note\t" + std::to_string(i),
              "2024-05-01T10:00:00.000Z"};
  if (i % 2 == 0) n.annotationId = "ann-" + std::to_string(i);
  return n;
}

inline ReportObservation observation(std::size_t i) {
  ReportObservation o{"obs-" + std::to_string(i), "Observation " + std::to_string(i), std::nullopt,
                      ""};
  if (i % 2 == 1) o.view = view(i);
  return o;
}

inline Report report(std::size_t i, std::size_t observations = 3) {
  Report r;
  r.id = "report-" + std::to_string(i);
  if (i % 2 == 0) r.studyUID = uid(i, 0);
  if (i % 3 == 0) r.templateId = "ct-chest";
  for (std::size_t k = 0; k < observations; ++k) r.observations.push_back(observation(i + k));
  r.text = "Findings:\n" + std::to_string(i);
  if (i % 4 == 0) r.generatedAt = "2024-05-02T09:00:00.000Z";
  r.updatedAt = "2024-05-02T09:30:00.000Z";
  return r;
}

// The three states of the core values vary with `i`, all but the one that does not
// survive a reload (measured without a value).
inline StructureMeasurement structure(std::size_t i) {
  const double x = static_cast<double>(i);
  StructureMeasurement s;
  s.id = "structure_" + std::to_string(i);
  s.found = i % 4 != 3;
  s.voxels = 1200 + x;
  s.volumeMl = 12.75 + x;
  if (i % 2 == 0) s.meanHu = -35.5 + x;
  if (i % 3 == 1) {
    s.coreHu = -40.25;
    s.coreFatPercent = 3.5;
  }
  if (s.found) {
    s.firstImage = static_cast<std::int64_t>(i % 50);
    s.lastImage = static_cast<std::int64_t>(i % 50 + 10);
    if (i % 2 == 1) s.largestImage = -static_cast<std::int64_t>(i);
  }
  s.extentMm = {10.5, 20.25, x};
  s.truncated = i % 5 == 0;
  return s;
}

inline Segmentation segmentation(std::size_t i, std::size_t structures = 4,
                                 std::size_t label_bytes = 64) {
  Segmentation s{"0b4c0e0a-9d1e-4c3b-8f1e-" + std::to_string(100000000000 + i),
                 uid(i, 0),
                 "series-" + std::to_string(i),
                 std::string(64, 'a'),
                 "TotalSegmentator",
                 "2024-05-03T08:00:00.123Z",
                 std::string(label_bytes, 'Q'),
                 {}};
  for (std::size_t k = 0; k < structures; ++k) s.structures.push_back(structure(i + k));
  return s;
}

inline WorkspaceStudy study(std::size_t i) {
  WorkspaceStudy s{uid(i, 0), "CT chest " + std::to_string(i), std::nullopt};
  if (i % 3 == 0) s.exampleId = "example-" + std::to_string(i);
  return s;
}

inline std::string hex_digest(std::size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash(64, '0');
  for (std::size_t k = 0; k < 64; ++k) hash[k] = kHex[(i * 31 + k * 7) % 16];
  return hash;
}

inline FileRecord file_record(std::size_t i) {
  const std::string hash = hex_digest(i);
  return {"dicom/" + hash + ".dcm", hash, uid(i, 7)};
}

// A stored screening run, as the workspace keeps it: an uninterpreted value whose
// members are not in key order.
inline json::Value orvex_screen(std::size_t i) {
  json::Object o;
  o.insert_or_assign("id", json::Value("screen-" + std::to_string(i)));
  o.insert_or_assign("studyUID", json::Value(uid(i, 0)));
  o.insert_or_assign("seconds", json::Value(12.5));
  o.insert_or_assign("labels", json::Value(std::string(256, 'Q')));
  json::Array findings;
  for (std::size_t k = 0; k < 3; ++k) {
    json::Object f;
    f.insert_or_assign("score", json::Value(0.25 * static_cast<double>(k)));
    f.insert_or_assign("organ", json::Value("liver"));
    f.insert_or_assign("slice", json::Value(static_cast<std::uint64_t>(k)));
    findings.emplace_back(std::move(f));
  }
  o.insert_or_assign("findings", json::Value(std::move(findings)));
  return json::Value(std::move(o));
}

// A workspace document with about `items` annotations and, in proportion, every other
// kind of member: items / 2 notes, items / 4 key images, items / 20 reports of five
// observations, a segmentation and a screening run per 500 items (at least one of
// each; labels of 64 KiB), views for items / 50 series and items / 100 studies.
inline Workspace large_workspace(std::size_t items) {
  Workspace w;
  w.version = 1;
  w.scanReview = *json::parse(
      R"({"id":"review-1","state":"paused","targets":[{"series":"A","window":{"width":400,)"
      R"("center":40}}],"batches":[],"verdict":null})");
  w.navigation = navigation(1);
  const std::size_t studies = items / 100 + 1;
  for (std::size_t i = 0; i < studies; ++i) {
    w.studyViews[uid(studies - i, 0)] = navigation(i);
    w.studies.push_back(study(i));
  }
  for (std::size_t i = 0; i < items / 50 + 1; ++i)
    w.seriesViews["series-" + std::to_string(i)] = view(i);
  for (std::size_t i = 0; i < items; ++i) w.annotations.push_back(annotation(i));
  for (std::size_t i = 0; i < items / 4; ++i) w.keyImages.push_back(key_image(i));
  for (std::size_t i = 0; i < items / 2; ++i) w.notes.push_back(note(i));
  for (std::size_t i = 0; i < items / 20; ++i) w.reports.push_back(report(i, 5));
  for (std::size_t i = 0; i < items / 500 + 1; ++i) {
    w.segmentations.push_back(segmentation(i, 20, 64 * 1024));
    w.orvexScreens.push_back(orvex_screen(i));
  }
  return w;
}

}  // namespace lumivane::workspace::sample
