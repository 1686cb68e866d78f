/*
 * Asks the model for a review plan and turns its answer into what the later steps use. plan_review
 * gathers the options and the series list from the checkpoint and refuses a request that breaks
 * the limits before any model call. The request goes out with a fixed prompt and an answer schema.
 * An answer that passes its checks is split: the prose is flattened into one text, and the
 * checklist is renumbered and returned beside it. Nothing but the constant prompt is kept between
 * calls.
 */
#include "core/scan_review/review_plan.h"

#include <utility>

#include "core/scan_review/apply_batch.h"
#include "protocol/report/image_label.h"
#include "protocol/scan_review/request_checks.h"

namespace lumivane::core::scan_review {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using json::Value;

// Only the alias decides whether a series is already listed, so when several targets share one,
// the first target's count and library lookup stand and the later ones are ignored. No targets
// give an empty list. The report request builds its series list here too, so both steps follow the
// same rules.
std::vector<ReviewSeries> collect_review_series(
    std::span<const lumivane::dicom::StudySummary> studies,
    std::span<const sr::ReviewTarget> targets) {
  std::vector<ReviewSeries> list;
  for (const auto& target : targets) {
    if (std::ranges::any_of(list, [&](const auto& e) { return e.alias == target.series; })) {
      continue;
    }
    const auto found = report::find_library_image(studies, target.target);
    // Both a target without a library image and a series with an empty modality end up as "Other".
    std::string modality = found ? found->series->modality : std::string();
    if (modality.empty()) modality = "Other";
    list.push_back({target.series, std::move(modality), target.count});
  }
  return list;
}

std::string_view plan_review_prompt() {
  // The returned view points into this string, so it has to be static: a plain local would be
  // destroyed on return and leave the view dangling.
  static const std::string prompt =
      "You are the AI assistant planning a DICOM image review in Lumivane. A faster vision "
      "model will then inspect the study a couple of images at a time, following your plan.\n"
      "Given the user's instruction, the review scope, the window choice, whether marking is "
      "enabled, and the list of series (alias, modality, image count), write a plan: a "
      "one-paragraph focus; a short list of concrete visual features to look for on these "
      "images; concise reviewerInstructions the fast model should follow for every batch (what "
      "to describe, how to phrase uncertainty, what not to do, and how to keep the running "
      "summary useful); and a markPolicy that says when to place marks and how to label them, "
      "or says no marks when marking is disabled.\n"
      "Also write a checklist: up to six yes/no questions (ids q1, q2, \u2026 in order) that "
      "together decide the answer to the instruction, each answerable from a single image. The "
      "fast model answers every question on every image, and the final impression is decided "
      "from those answers, so include every finding that would change the conclusion: the "
      "positive findings and the expected findings whose absence matters. Phrase each so yes "
      "means the feature is seen, and say where when location matters. For example, for \"rule "
      "out appendicitis\" on CT: \"Is the appendix seen?\", \"Is the appendix wider than 6 "
      "mm?\", \"Is there fat stranding or fluid around the appendix?\", \"Is there an abscess or "
      "free air?\". Always write at least one question; when the instruction asks for no "
      "decision, such as describing anatomy, ask whether any abnormality is seen.\n"
      "Do not invent findings and do not include disclaimers. Respond only in the required JSON "
      "structure.";
  return prompt;
}

Value plan_answer_schema() {
  Value item = closed_object_schema(
      object(
          {{"id", checklist_id_schema()},
           {"question",
            object({{"type", Value("string")}, {"minLength", u64(1)}, {"maxLength", u64(200)}})}}),
      {"id", "question"});
  // These bounds go with the prompt's wording: the checklist holds one to six items, while lookFor
  // has no minimum, so format_review_plan_text must cope with an empty list. Change the prompt and
  // the schema together.
  return answer_schema(closed_object_schema(
      object({{"focus", string_schema(600)},
              {"lookFor", array_schema(std::nullopt, 12, string_schema(200))},
              {"reviewerInstructions", string_schema(2000)},
              {"markPolicy", string_schema(400)},
              {"checklist", array_schema(1, 6, std::move(item))}}),
      {"focus", "lookFor", "reviewerInstructions", "markPolicy", "checklist"}));
}

core::ai::ResponsesRequest build_review_plan_request(std::string_view model,
                                                     const sr::ReviewPlanRequest& request) {
  // The request travels as its serialized JSON text in one value, the same serialization whose
  // size plan_review holds against the byte limit.
  return common_review_request(
      model, plan_review_prompt(), Value(sr::serialize_review_plan_request(request)),
      sr::plan_request_limit.answer_format, plan_answer_schema(), "medium", 4000);
}

// The reviewer instructions stand last, so when the text is too long the cut takes from them
// before it reaches the focus or the marking policy.
std::string format_review_plan_text(const sr::ReviewPlan& plan) {
  std::string text = "Focus: " + plan.focus;
  if (!plan.lookFor.empty()) {
    text += "\nLook for: ";
    for (std::size_t i = 0; i < plan.lookFor.size(); ++i) {
      // The separator precedes each entry but the first: "nodule" and "effusion" give "Look for:
      // nodule; effusion".
      if (i > 0) text += "; ";
      text += plan.lookFor[i];
    }
  }
  text += "\nMarking: " + plan.markPolicy;
  text += "\nReviewer instructions: " + plan.reviewerInstructions;
  return cut_to_utf16_units(text, 3000);
}

// Overwrites whatever ids came back: q1, q1, q5 become q1, q2, q3. It must run before any answers
// are collected, since answers are matched to questions by id and a later renumbering would detach
// them.
void number_checklist(std::vector<ChecklistItem>& checklist) {
  for (std::size_t i = 0; i < checklist.size(); ++i) checklist[i].id = "q" + std::to_string(i + 1);
}

// The parameters are taken by value and so live in the coroutine's own frame; they stay valid
// across the co_await even if the caller's objects are gone by then.
core::runtime::Task<StepResult<PlanOutcome>> plan_review(
    core::ai::ModelClientHandle client, std::string model, ScanReview checkpoint,
    std::vector<lumivane::dicom::StudySummary> studies, core::runtime::StopFlag stop) {
  sr::ReviewPlanRequest request{checkpoint.options.instruction, checkpoint.options.scope,
                                checkpoint.options.windows, checkpoint.options.mark,
                                collect_review_series(studies, checkpoint.targets)};
  // The order matters: the instruction is trimmed in place first, so the size is measured on the
  // text that will be sent.
  if (!sr::trim_and_check_text(request.instruction, 4000, "review instruction") ||
      !sr::validate_series_list(request.series) ||
      sr::serialize_review_plan_request(request).size() > sr::plan_request_limit.bytes) {
    co_return std::unexpected(request_refused(sr::plan_request_limit));
  }
  auto asking = ask_review_model<sr::ReviewPlan>(
      client, build_review_plan_request(model, request), stop, std::chrono::seconds(100),
      std::string(sr::plan_answer_failure), sr::read_review_plan_json, sr::validate_review_plan);
  auto plan = co_await asking;
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  number_checklist(plan->checklist);
  // Moving the checklist out is fine here because the plan text is made from the other fields
  // only.
  co_return PlanOutcome{format_review_plan_text(*plan), std::move(plan->checklist)};
}

}  // namespace lumivane::core::scan_review
