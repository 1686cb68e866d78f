/*
 * Combines a checkpoint, which may be absent, with the review service's own state into the two
 * records that report on a review. The status summary is built on top of the progress record, so
 * error, counts and marks agree whenever both get the same inputs. The two serializers then write
 * the finished records to a caller's writer.
 */
#include "protocol/scan_review/status.h"

namespace lumivane::scan_review {

namespace {

std::string error_text(const ScanReview* checkpoint, std::string_view service_error) {
  if (!service_error.empty()) return std::string(service_error);
  return checkpoint ? checkpoint->error : std::string();
}

// Adds up list sizes without comparing ids, so an id held by two batches counts twice.
std::uint64_t count_marks(const ScanReview& checkpoint) {
  std::uint64_t marks = 0;
  for (const ReviewBatch& batch : checkpoint.batches) marks += batch.annotationIds.size();
  return marks;
}

}  // namespace

ReviewProgress build_review_progress(const ScanReview* checkpoint, bool busy,
                                     std::string_view phase, std::string_view service_error) {
  ReviewProgress progress;
  progress.busy = busy;
  progress.phase = phase;
  progress.error = error_text(checkpoint, service_error);
  // Busy, phase and error are set before this exit, so a service error is reported even without a
  // checkpoint; `state` then stays none.
  if (!checkpoint) return progress;
  const ScanReview& c = *checkpoint;
  progress.processed = c.cursor;
  progress.total = c.targets.size();
  progress.state = c.status;
  // Reaching the last target is not enough: at 40 of 40 with a verdict, a requested report that is
  // still empty keeps this false. With no targets the cursor test holds at once and the verdict
  // still decides.
  progress.finished = c.cursor >= c.targets.size() && c.verdict.has_value() &&
                      (!c.options.report || !c.report.empty());
  progress.marks = count_marks(c);
  return progress;
}

ReviewStatusSummary build_review_status_summary(const ScanReview* checkpoint, bool running,
                                                std::string_view service_error) {
  ReviewStatusSummary summary;
  summary.running = running;
  // The caller's flag outranks the stored status: a checkpoint still marked running while
  // `running` is false comes out as paused.
  if (running) {
    summary.status = ReviewState::running;
  } else if (checkpoint && checkpoint->status == ReviewState::complete) {
    summary.status = ReviewState::complete;
  } else {
    summary.status = ReviewState::paused;
  }
  // Error, counts and marks as the progress record has them.
  const ReviewProgress progress = build_review_progress(checkpoint, running, {}, service_error);
  summary.error = progress.error;
  summary.processed = progress.processed;
  summary.total = progress.total;
  summary.marks = progress.marks;
  if (!checkpoint) return summary;
  const ScanReview& c = *checkpoint;
  summary.summary = c.summary;
  if (c.verdict) {
    summary.impression = c.verdict->impression;
    summary.confidence = c.verdict->confidence;
    for (const VerdictAnswer& a : c.verdict->answers) {
      // The values follow the member order of `ChecklistSummary`. The two image counts share a
      // type, so swapping them would still compile.
      summary.checklist.push_back(
          {a.question, a.answer, a.basis, a.yes.size(), a.no.size(), a.ruling});
    }
  }
  return summary;
}

void serialize_review_progress(const ReviewProgress& progress, json::Writer& w) {
  json::write(w, progress);
}

void serialize_review_status_summary(const ReviewStatusSummary& summary, json::Writer& w) {
  json::write(w, summary);
}

}  // namespace lumivane::scan_review

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewProgress);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ChecklistSummary);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::scan_review::ReviewStatusSummary);
