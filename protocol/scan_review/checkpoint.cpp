/*
 * Reads, checks and writes the saved state of a scan review. Reading goes in two stages: the JSON
 * codec builds the record from the field table, then validate_scan_review applies the limits on
 * texts and counts and finally compares the batches with the cursor and status. Writing uses the
 * same table but does not run that validation, so code that changes a review must keep its rules
 * itself.
 */
#include "protocol/scan_review/checkpoint.h"

#include <cmath>
#include <cstdint>
#include <tuple>

#include "protocol/text/regex.h"

namespace lumivane::json {

// Private to this file: see records.h.
template <>
struct Record<scan_review::ScanReview> {
  using R = scan_review::ScanReview;
  static constexpr std::string_view name = "ScanReview";
  // Reading and writing both follow this table, so a member of the struct that is not listed here
  // is neither saved nor restored.
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("options", &R::options),
                                            field("createdAt", &R::createdAt),
                                            field("updatedAt", &R::updatedAt),
                                            field("status", &R::status),
                                            field("error", &R::error),
                                            field("cursor", &R::cursor),
                                            field("targets", &R::targets),
                                            defaulted("plan", &R::plan),
                                            defaulted("checklist", &R::checklist),
                                            optional("verdict", &R::verdict),
                                            defaulted("report", &R::report),
                                            field("summary", &R::summary),
                                            field("batches", &R::batches)};
};

// These codec members are defined here because they need the record table above, which other
// source files cannot see.
void Codec<scan_review::ScanReview>::write(Writer& w, const type& review) {
  RecordCodec<type>::write(w, review);
}

bool Codec<scan_review::ScanReview>::check(Checker& c, const type& review) {
  return RecordCodec<type>::check(c, review);
}

Shape Codec<scan_review::ScanReview>::shape() {
  return shape_detail::record_shape<type>();
}

}  // namespace lumivane::json

namespace lumivane::scan_review {

namespace {

// A UUID in the 8-4-4-4-12 form, version 1 to 8, variant 8, 9, a or b, or the all-zero or
// all-f UUID. "$" is the end of the text only (see regex.h).
const text::Regex& review_id_pattern() {
  // Compiled once, on the first call. The all-zero and all-f forms need their own alternatives
  // because their version digits, 0 and f, fall outside 1 to 8.
  static const text::Regex pattern = text::Regex::fixed(
      "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}"
      "|00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$");
  return pattern;
}

// A UTC time YYYY-MM-DDTHH:MM:SS[.fraction]Z with real day counts and Gregorian leap years.
const text::Regex& review_time_pattern() {
  // The first group lists the years that may have a 29 February: 2024 and 2000 match, 1900 and
  // 2023 do not. Seconds stop at 59, and an offset such as +00:00 is refused because only Z may
  // end the text.
  static const text::Regex pattern = text::Regex::fixed(
      "^(?:(?:[0-9][0-9][2468][048]|[0-9][0-9][13579][26]|[0-9][0-9]0[48]|[02468][048]00"
      "|[13579][26]00)-02-29|[0-9]{4}-(?:(?:0[13578]|1[02])-(?:0[1-9]|[12][0-9]|3[01])"
      "|(?:0[469]|11)-(?:0[1-9]|[12][0-9]|30)|(?:02)-(?:0[1-9]|1[0-9]|2[0-8])))"
      "T(?:(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](?:\\.[0-9]+)?(?:Z))$");
  return pattern;
}

// Slice and count must not be zero. A missing window is accepted; one that is present must be
// valid.
bool is_valid_target(const ReviewTarget& t) {
  return is_valid_image_reference(t.target) && text::utf16_length(t.series) <= 100 &&
         t.slice != 0 && t.count != 0 && text::utf16_length(t.hash) <= 100 &&
         (!t.window || is_valid_target_window(*t.window));
}

// Inclusive limit in UTF-16 code units, the unit of the other text limits in these checks.
bool within(std::string_view text, std::size_t limit) {
  return text::utf16_length(text) <= limit;
}

Validation validate_observation(const BatchObservation& o) {
  if (!is_valid_image_reference(o.target) || o.slice == 0 || !within(o.window, 50) ||
      !within(o.text, 1500) || o.checks.size() > 6) {
    return invalid("observation");
  }
  // The first bad check ends the loop, and its own error is passed on instead of "observation".
  for (const ImageCheck& check : o.checks) {
    if (auto checked = validate_image_check(check); !checked) return checked;
  }
  return {};
}

bool is_valid_measurement(const BatchMeasurement& m) {
  // The finite test matters because JSON has no number form for NaN or infinity.
  return is_valid_image_reference(m.target) && m.slice != 0 && within(m.label, 200) &&
         std::isfinite(m.value) && within(m.unit, 8) && within(m.annotationId, 120) &&
         (!m.window || is_valid_target_window(*m.window));
}

Validation validate_batch(const ReviewBatch& batch) {
  bool ok = batch.observations.size() <= 8 && batch.annotationIds.size() <= 48 &&
            batch.measurements.size() <= 24;
  // `ok` is part of the loop condition, so no id is looked at when a count is already too large,
  // and the first id that is too long stops the loop.
  for (std::size_t i = 0; ok && i < batch.annotationIds.size(); ++i) {
    ok = within(batch.annotationIds[i], 120);
  }
  if (!ok) return invalid("review batch");
  for (const BatchObservation& o : batch.observations) {
    if (auto checked = validate_observation(o); !checked) return checked;
  }
  for (const BatchMeasurement& m : batch.measurements) {
    if (!is_valid_measurement(m)) return invalid("measurement");
  }
  return {};
}

// The batches cover the targets from 0 up to the cursor, in order, without gaps,
// overlaps or empty batches; a complete review has covered every target.
bool batches_cover_cursor(const ScanReview& review) {
  const std::uint64_t n = review.targets.size();
  // `expected` is the start that the next batch must have. With 5 targets, batches 0 to 2 and 2 to
  // 5 move it from 0 to 2 to 5; a second batch starting at 3 would leave a gap and fail. `end` is
  // exclusive, so it may equal the target count.
  std::uint64_t expected = 0;
  for (const ReviewBatch& batch : review.batches) {
    if (batch.start != expected || batch.start >= batch.end || batch.end > n) return false;
    expected = batch.end;
  }
  // Without batches `expected` stays 0, so the cursor must be 0 too.
  if (expected != review.cursor) return false;
  return review.status != ReviewState::complete || review.cursor == n;
}

}  // namespace

// Stops at the first broken rule and returns its error. The review is taken by mutable reference,
// so the text helpers can change its texts in place; after a failure it should not be used
// further.
Validation validate_scan_review(ScanReview& review) {
  if (!review_id_pattern().is_match(review.id)) return invalid("review id");
  if (auto c = trim_and_check_text(review.options.instruction, 4000, "review instruction"); !c) {
    return c;
  }
  if (!review_time_pattern().is_match(review.createdAt) ||
      !review_time_pattern().is_match(review.updatedAt)) {
    return invalid("review time");
  }
  if (auto c = check_optional_text(review.error, 500, "review error"); !c) return c;
  // Since at least one target is required, a complete review must also have at least one batch.
  if (review.targets.empty() || review.targets.size() > 100000) return invalid("review targets");
  for (const ReviewTarget& target : review.targets) {
    if (!is_valid_target(target)) return invalid("review target");
  }
  if (auto c = check_optional_text(review.plan, 3000, "plan"); !c) return c;
  if (review.checklist.size() > 6) return invalid("checklist");
  for (ChecklistItem& item : review.checklist) {
    if (!is_checklist_id(item.id)) return invalid("checklist id");
    if (auto c = trim_and_check_text(item.question, 200, "checklist question"); !c) return c;
  }
  if (review.verdict) {
    if (auto c = check_optional_text(review.verdict->impression, 3000, "impression"); !c) return c;
    if (review.verdict->answers.size() > 6) return invalid("verdict");
  }
  if (auto c = check_optional_text(review.report, 30000, "report"); !c) return c;
  if (auto c = check_optional_text(review.summary, 6000, "summary"); !c) return c;
  if (review.batches.size() > 25000) return invalid("batches");
  for (const ReviewBatch& batch : review.batches) {
    if (auto c = validate_batch(batch); !c) return c;
  }
  // Comes last, when the target and batch counts are known to be within their limits.
  if (!batches_cover_cursor(review)) return invalid("review checkpoint");
  return {};
}

std::expected<ScanReview, std::string> read_scan_review(const json::Value& value) {
  // Naming the record codec reads the form only, straight from the field table, so the validation
  // below must follow before the review is handed out. A failure here gives one general message in
  // place of the reader's description.
  auto review = json::from_value<ScanReview, json::RecordCodec<ScanReview>>(value);
  if (!review) return invalid("review checkpoint");
  if (auto checked = validate_scan_review(*review); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::move(*review);
}

// Writes the review as it stands; unlike scan_review_to_text, it does not call json::check first.
void serialize_scan_review(const ScanReview& review, json::Writer& w) {
  json::write(w, review);
}

json::Result<json::Value> scan_review_to_json(const ScanReview& review) {
  return json::to_value(review);
}

json::Result<std::string> scan_review_to_text(const ScanReview& review) {
  // Checking first means a review the codec refuses gives an error and no text.
  if (auto checked = json::check(review); !checked) return std::unexpected(checked.error());
  return json::to_json(review);
}

}  // namespace lumivane::scan_review
