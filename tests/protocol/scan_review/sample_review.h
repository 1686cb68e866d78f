#pragma once

// Small valid scan-review records and the helpers the tests share: texts of a given
// length in UTF-16 units, and tables of changes with the check's expected outcome.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "protocol/scan_review/records.h"
#include "protocol/scan_review/rules.h"

namespace lumivane::scan_review::testing {

// `n` units of "é" (two bytes, one unit each).
inline std::string units(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";
  return s;
}
// `n` characters above the Basic Multilingual Plane (U+1F600, two units each).
inline std::string astral(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

inline ImageReference ref(std::uint32_t frame) {
  return {"1.2.840.1", "1.2.840.1.2", "1.2.840.1.2." + std::to_string(frame), frame};
}

inline ReviewTarget target(std::uint32_t slice) {
  ReviewTarget t{ref(slice), "S2", slice, 10, "ab12", std::nullopt};
  if (slice % 2 == 0) t.window = TargetWindow{400, 40};
  return t;
}

inline BatchObservation observation(std::uint32_t slice) {
  return {ref(slice),   "S2",
          slice,        "Lung",
          "No nodule.", {{"q1", CheckAnswer::no, ""}, {"q2", CheckAnswer::yes, "small"}}};
}

inline BatchMeasurement measurement(std::uint32_t slice) {
  return {ref(slice), "S2", slice,   "Effusion, left",          MeasureKind::length,
          12.5,       "mm", "ann-1", TargetWindow{350.5, -600}, true};
}

inline VerdictAnswer verdict_answer() {
  return {"q2",
          "Effusion?",
          CheckAnswer::yes,
          "Images 1 and 2.",
          {{"S2", 1}, {"S2", 2}},
          {{"S2", 3}},
          "Seen on both sides."};
}

// Ten targets, two batches of two, a plan and a checklist, still running.
inline ScanReview sample_review() {
  ScanReview r;
  r.id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  r.options = {
      ReviewScope::series, "Look for nodules", ReviewWindows::lung_soft, true, true, false};
  r.createdAt = "2024-05-01T10:00:00.000Z";
  r.updatedAt = "2024-05-01T10:05:00.125Z";
  r.status = ReviewState::running;
  r.cursor = 4;
  for (std::uint32_t i = 1; i <= 10; ++i) r.targets.push_back(target(i));
  r.plan = "Focus on the lungs.";
  r.checklist = {{"q1", "Nodule?"}, {"q2", "Effusion?"}};
  r.summary = "Two batches seen.";
  r.batches = {{0, 2, {observation(1), observation(2)}, {"a1", "a2"}, {measurement(2)}},
               {2, 4, {observation(3)}, {}, {}}};
  return r;
}

// What a check says: "ok" or its message.
inline std::string outcome(const Validation& v) {
  return v ? "ok" : v.error();
}

// One change to a valid record and what its check then says.
template <class T>
struct Case {
  const char* name;
  std::function<void(T&)> change;
  std::string expected;
};

template <class T, class Check>
void expect_cases(const T& base, std::initializer_list<Case<T>> cases, Check check) {
  for (const Case<T>& c : cases) {
    T record = base;
    c.change(record);
    EXPECT_EQ(outcome(check(record)), c.expected) << c.name;
  }
}

}  // namespace lumivane::scan_review::testing
