/*
 * Turns a model's answer about up to two captured frames into annotations, key images and notes,
 * and moves the review checkpoint past those frames. The answer is checked against its request and
 * the captures against the targets at the cursor before anything is built. Each image of the
 * answer is then matched to its capture by id, and its parts go both to the results and, as ids
 * and records, to the batch kept in the checkpoint. All of it is built in local copies, so a
 * failure at any step hands out nothing and leaves the given checkpoint as it was.
 */
#include "core/scan_review/apply_batch.h"

#include <algorithm>
#include <utility>

#include "core/scan_review/mark_geometry.h"
#include "core/scan_review/review_api.h"
#include "protocol/scan_review/checkpoint.h"
#include "protocol/text/regex.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::scan_review {

namespace sr = ::lumivane::scan_review;

#define S LUMIVANE_RE_S
#define W LUMIVANE_RE_WORD_CHAR

std::string cut_to_utf16_units(std::string_view text, std::size_t limit) {
  return std::string(text::truncate_utf16(text, limit));
}

// Strips the code and the image numbers from a label in four passes. "L1: nodule (slice 12)" loses
// "L1: " to the first and " (slice 12)" to the second, which leaves "nodule".
std::string clean_finding_label(std::string_view label) {
  // A leading code. F, FindX and ?M codes are the model's own whenever a word ends there;
  // L, R and M with a number only before a colon or dash and a space ("L1: nodule"),
  // since "L4-L5" and "L5 vertebra" are spinal levels and "M1" an arterial segment.
  static const text::Regex code = text::Regex::fixed(
      "^[" S "]*(?:(?:Find[A-Z]|(?i:F-?M?[0-9]+|[LR]-?M[0-9]+))(?!" W ")[" S "]*[:—–-]?[" S
      "]*|(?i:[LRM][0-9]+)[" S "]*(?:[:—–]|-(?=[" S "]))[" S "]*)");
  // (?i)\s*[-—–,]?\s*[(\[]?\s*(?:slice|img|image)\s*[0-9]+\s*[)\]]?\s*$
  static const text::Regex trailing_number =
      text::Regex::fixed("(?i)[" S "]*[-—–,]?[" S "]*[(\\[]?[" S "]*(?:slice|img|image)[" S
                         "]*[0-9]+[" S "]*[)\\]]?[" S "]*$");
  // (?i)\s*[(\[]\s*(?:slice|img|image)\s*[0-9]+[^)\]]*[)\]]
  static const text::Regex bracketed = text::Regex::fixed(
      "(?i)[" S "]*[(\\[][" S "]*(?:slice|img|image)[" S "]*[0-9]+[^)\\]]*[)\\]]");
  // \s{2,}
  static const text::Regex spaces = text::Regex::fixed("[" S "]{2,}");

  std::string cleaned = code.replace_first(label, "");
  cleaned = trailing_number.replace_first(cleaned, "");
  // Unlike the pass before, this one works in mid-label and takes whatever else the brackets hold:
  // "cyst (slice 4, left) lower" becomes "cyst lower".
  cleaned = bracketed.replace_all(cleaned, "");
  cleaned = spaces.replace_all(cleaned, " ");
  std::string_view trimmed = text::trim_white_space_and_bom(cleaned);
  // A label that is nothing but a code, such as "F3", would end up empty, so it is kept as it
  // came, only trimmed.
  if (trimmed.empty()) return std::string(text::trim_white_space_and_bom(label));
  return std::string(trimmed);
}

#undef S
#undef W

namespace {

// Only A to Z change; the bytes of other UTF-8 characters pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<CanvasPoint> canvas_points(const std::vector<sr::ReviewPoint>& points) {
  std::vector<CanvasPoint> out;
  for (const auto& p : points) out.push_back({p[0], p[1]});
  return out;
}

MarkKind mark_kind(sr::MarkKind kind) {
  switch (kind) {
    case sr::MarkKind::arrow:
      return MarkKind::arrow;
    case sr::MarkKind::label:
      return MarkKind::label;
    case sr::MarkKind::point:
      return MarkKind::point;
  }
  return MarkKind::point;
}

// A long and a short axis of one frame whose values contradict their labels trade
// labels.
void mend_axes(std::vector<sr::BatchMeasurement>& measurements,
               std::vector<Annotation>& annotations, std::uint32_t slice) {
  // These point into `measurements`, which must not grow or shrink while they are in use.
  sr::BatchMeasurement* long_axis = nullptr;
  sr::BatchMeasurement* short_axis = nullptr;
  int longs = 0, shorts = 0;
  for (auto& m : measurements) {
    if (m.slice != slice) continue;
    const std::string lower = lower_ascii(m.label);
    if (lower.find("long") != std::string::npos) ++longs, long_axis = &m;
    if (lower.find("short") != std::string::npos) ++shorts, short_axis = &m;
  }
  // A swap needs exactly one of each on the slice, since with two long axes the partner would be a
  // guess. One label holding both words counts once for each and leaves both pointers on the same
  // entry, hence the last test.
  if (longs != 1 || shorts != 1 || long_axis == short_axis) return;
  if (short_axis->value <= long_axis->value) return;
  // Only the labels trade places; values, points and ids stay. "Long axis" 8 and "Short axis" 12
  // become "Short axis" 8 and "Long axis" 12.
  std::swap(long_axis->label, short_axis->label);
  for (const auto* m : {long_axis, short_axis}) {
    // The drawn annotation carries its own copy of the label, so it is found by id and renamed
    // too; otherwise picture and record would disagree.
    auto found = std::ranges::find(annotations, m->annotationId, &Annotation::id);
    if (found != annotations.end()) found->label = "AI: " + m->label;
  }
}

}  // namespace

namespace {

constexpr std::string_view kCapturesMismatch =
    "Captured frames do not match this review checkpoint.";

core::Failure unfitting(std::string text) {
  return {core::FailureKind::invalid_data, std::move(text)};
}

// Whether the captures are those of the targets [start, end): each of their frames is
// one of those targets, and each target has a capture.
bool captures_match_batch(const ScanReview& checkpoint, std::span<const ReviewCapture> captures,
                          std::uint64_t start, std::uint64_t end) {
  // Needs start <= end <= the number of targets, which the caller's clamping ensures.
  const auto targets = std::span(checkpoint.targets).subspan(start, end - start);
  const auto captured = [&](const sr::ReviewTarget& target) {
    return std::ranges::any_of(captures,
                               [&](const ReviewCapture& c) { return c.target == target.target; });
  };
  const auto in_batch = [&](const ReviewCapture& capture) {
    return std::ranges::any_of(
        targets, [&](const sr::ReviewTarget& t) { return t.target == capture.target; });
  };
  // Both directions are needed: the first refuses a frame from outside the batch, the second a
  // target left without a capture. Two captures of one target pass, and an empty range accepts
  // only an empty set of captures.
  return std::ranges::all_of(captures, in_batch) && std::ranges::all_of(targets, captured);
}

// The marks of one image as annotations under `base`; a mark off the picture is
// dropped, its number used up.
void add_marks(const sr::ReviewResultImage& image, const ReviewCapture& capture,
               const std::string& base, sr::ReviewBatch& batch, AppliedBatch& applied) {
  for (std::size_t k = 0; k < image.marks.size(); ++k) {
    const auto& mark = image.marks[k];
    ReviewMark placed{mark_kind(mark.kind), clean_finding_label(mark.label),
                      map_capture_points(canvas_points(mark.points), capture)};
    auto made = mark_to_annotation(capture, placed, base + "-mark-" + std::to_string(k));
    if (!made) continue;
    // The id is copied first, because the next line moves the annotation away.
    batch.annotationIds.push_back(made->id);
    applied.annotations.push_back(std::move(*made));
  }
}

// The measurements of one image as calipers under `base`, not yet refined.
void add_measurements(const sr::ReviewResultImage& image, const ReviewCapture& capture,
                      const std::string& base, sr::ReviewBatch& batch, AppliedBatch& applied) {
  for (std::size_t k = 0; k < image.measurements.size(); ++k) {
    const auto& measurement = image.measurements[k];
    const std::string label = clean_finding_label(measurement.label);
    const auto points = map_capture_points(canvas_points(measurement.points), capture);
    const bool length = measurement.kind == sr::MeasureKind::length;
    // Length becomes a straight caliper and the other kind an ellipse. The value recorded below is
    // the one that comes back from this call, and a measurement it turns down leaves neither a
    // record nor an annotation.
    auto made = validate_review_mark(
        capture, length ? AnnotationTool::Length : AnnotationTool::EllipticalROI, points, label,
        base + "-measure-" + std::to_string(k));
    if (!made) continue;
    batch.measurements.push_back(sr::BatchMeasurement{
        .target = capture.target,
        .series = capture.series,
        .slice = capture.slice,
        .label = label,
        .kind = measurement.kind,
        .value = made->value,
        .unit = capture.hasSpacing ? (length ? "mm" : "mm²") : "px",
        .annotationId = made->annotation.id,
        .window = sr::TargetWindow{capture.window.width, capture.window.center},
        .refined = false});
    batch.annotationIds.push_back(made->annotation.id);
    applied.annotations.push_back(std::move(made->annotation));
  }
}

// Everything the answer gives for one capture: marks, calipers, a key image, a note and
// the observation with its checks.
void apply_image_answer(const sr::ReviewResultImage& image, const ReviewCapture& capture,
                        const std::string& base, const std::string& now, sr::ReviewBatch& batch,
                        AppliedBatch& applied) {
  add_marks(image, capture, base, batch, applied);
  add_measurements(image, capture, base, batch, applied);
  // Runs after the measurements are added, since it relabels both the records and their
  // annotations. The batch may already hold those of an earlier image, so the slice picks out
  // which ones to compare.
  mend_axes(batch.measurements, applied.annotations, capture.slice);
  if (image.keyImage) {
    // The limit covers the prefix as well: "AI: " takes 4 of the 200 units and leaves 196 for the
    // name.
    applied.keyImages.push_back(KeyImage{.id = base + "-key",
                                         .name = cut_to_utf16_units("AI: " + *image.keyImage, 200),
                                         .view = {capture.target, capture.display},
                                         .createdAt = now});
  }
  if (image.note) {
    applied.notes.push_back(ImageNote{.id = base + "-note",
                                      .target = capture.target,
                                      .annotationId = std::nullopt,
                                      .text = "AI review: " + *image.note,
                                      .updatedAt = now});
  }
  // Added for every image, even when no mark or measurement of it was kept.
  batch.observations.push_back(sr::BatchObservation{.target = capture.target,
                                                    .series = capture.series,
                                                    .slice = capture.slice,
                                                    .window = capture.window.name,
                                                    .text = image.observation,
                                                    .checks = image.checks});
}

}  // namespace

std::expected<AppliedBatch, core::Failure> apply_batch_result(
    const ScanReview& checkpoint, std::span<const ReviewCapture> captures, sr::ReviewResult answer,
    const sr::BatchReviewRequest& request) {
  if (auto ok = validate_batch_result(answer, request); !ok) {
    return std::unexpected(unfitting(std::move(ok.error())));
  }
  const std::uint64_t total = checkpoint.targets.size();
  // The cursor is clamped so that the range stays within the targets. With 5 targets, a cursor of
  // 4 gives [4, 5), a last batch of one, and a cursor of 7 gives the empty range [5, 5).
  const std::uint64_t start = std::min<std::uint64_t>(checkpoint.cursor, total);
  const std::uint64_t end = std::min<std::uint64_t>(start + 2, total);
  if (!captures_match_batch(checkpoint, captures, start, end)) {
    return std::unexpected(unfitting(std::string(kCapturesMismatch)));
  }

  // Read once, so that everything made from this answer and the checkpoint itself bear the same
  // time.
  const std::string now = format_review_time();
  AppliedBatch applied;
  sr::ReviewBatch batch{
      .start = start, .end = end, .observations = {}, .annotationIds = {}, .measurements = {}};
  for (std::size_t n = 0; n < answer.images.size(); ++n) {
    const sr::ReviewResultImage& image = answer.images[n];
    const auto capture = std::ranges::find(captures, image.captureId, &ReviewCapture::captureId);
    if (capture == captures.end()) {
      return std::unexpected(unfitting("The review refers to an unknown capture."));
    }
    // For checkpoint "r7", start 4 and the second image this is "ai-r7-4-1", and its first mark
    // gets "ai-r7-4-1-mark-0". The start keeps ids of successive batches apart, as the cursor has
    // moved on by then.
    const std::string base =
        "ai-" + checkpoint.id + "-" + std::to_string(start) + "-" + std::to_string(n);
    apply_image_answer(image, *capture, base, now, batch, applied);
  }

  ScanReview next = checkpoint;
  // The new summary replaces the old one, while batches are appended. An error left by an earlier
  // attempt is cleared, since this batch went through.
  next.summary = std::move(answer.summary);
  next.error.clear();
  next.updatedAt = now;
  next.status = end == total ? sr::ReviewState::complete : sr::ReviewState::running;
  next.batches.push_back(std::move(batch));
  next.cursor = end;
  // The advanced checkpoint is checked as a whole before it is handed out; if it fails, the
  // annotations built above are dropped with it.
  if (auto ok = sr::validate_scan_review(next); !ok) {
    return std::unexpected(unfitting(std::move(ok.error())));
  }
  applied.checkpoint = std::move(next);
  return applied;
}

}  // namespace lumivane::core::scan_review
