#pragma once

// Named writers of single fields of the scan-review records and of the enumeration
// texts, for code that writes an object member by member. Each writes the key and the
// value exactly as the records' own writers do, with the same codecs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/scan_review/records.h"
#include "protocol/scan_review/status.h"

namespace lumivane::scan_review {

// Appends `value` in the compact number form: a whole value below 2^53 in magnitude as
// an integer (negative zero as 0), any other finite value in the shortest form that
// reads back, a value that is not finite as null.
inline void write_compact_number(double value, std::string& out) {
  json::append_compact_number(out, value);
}

namespace detail {
template <class T, class C = json::Codec<T>>
void write_member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  C::write(w, value);
}
}  // namespace detail

// ---- lists, never left out ----
inline void write_checks_field(json::Writer& w, const std::vector<ImageCheck>& checks) {
  detail::write_member(w, "checks", checks);
}
inline void write_batches_field(json::Writer& w, const std::vector<ReviewBatch>& batches) {
  detail::write_member(w, "batches", batches);
}
inline void write_targets_field(json::Writer& w, const std::vector<ReviewTarget>& targets) {
  detail::write_member(w, "targets", targets);
}
inline void write_checklist_field(json::Writer& w, const std::vector<ChecklistItem>& items) {
  detail::write_member(w, "checklist", items);
}
inline void write_measurements_field(json::Writer& w,
                                     const std::vector<BatchMeasurement>& measurements) {
  detail::write_member(w, "measurements", measurements);
}
inline void write_checklist_summary_field(json::Writer& w,
                                          const std::vector<ChecklistSummary>& rows) {
  detail::write_member(w, "checklist", rows);
}

// ---- optional values, written as null when absent ----
inline void write_window_field(json::Writer& w, const std::optional<TargetWindow>& window) {
  detail::write_member(w, "window", window);
}
inline void write_verdict_field(json::Writer& w, const std::optional<ReviewVerdict>& verdict) {
  detail::write_member(w, "verdict", verdict);
}

// ---- enumerations, under any key ----
inline void write_confidence_value_field(json::Writer& w, std::string_view key, Confidence v) {
  detail::write_member(w, key, v);
}
inline void write_optional_confidence_field(json::Writer& w, std::string_view key,
                                            std::optional<Confidence> v) {
  detail::write_member(w, key, v);
}
inline void write_review_state_field(json::Writer& w, std::string_view key, ReviewState v) {
  detail::write_member(w, key, v);
}
inline void write_optional_review_state_field(json::Writer& w, std::string_view key,
                                              std::optional<ReviewState> v) {
  detail::write_member(w, key, v);
}
inline void write_check_answer_field(json::Writer& w, std::string_view key, CheckAnswer v) {
  detail::write_member(w, key, v);
}
inline void write_measure_kind_field(json::Writer& w, std::string_view key, MeasureKind v) {
  detail::write_member(w, key, v);
}
inline void write_review_scope_field(json::Writer& w, std::string_view key, ReviewScope v) {
  detail::write_member(w, key, v);
}
inline void write_review_windows_field(json::Writer& w, std::string_view key, ReviewWindows v) {
  detail::write_member(w, key, v);
}
inline void write_review_options_field(json::Writer& w, std::string_view key,
                                       const ReviewOptions& options) {
  detail::write_member(w, key, options);
}

// ---- the keys of the status and measurement records ----
inline void write_confidence_field(json::Writer& w, std::optional<Confidence> v) {
  write_optional_confidence_field(w, "confidence", v);
}
inline void write_state_field(json::Writer& w, std::optional<ReviewState> v) {
  write_optional_review_state_field(w, "state", v);
}
inline void write_status_field(json::Writer& w, ReviewState v) {
  write_review_state_field(w, "status", v);
}
inline void write_kind_field(json::Writer& w, MeasureKind v) {
  write_measure_kind_field(w, "kind", v);
}
inline void write_value_field(json::Writer& w, double value) {
  detail::write_member<double, json::CompactNumber>(w, "value", value);
}

}  // namespace lumivane::scan_review
