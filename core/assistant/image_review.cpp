/*
 * Sends one captured image with the search's goal to a model and turns the JSON answer into a
 * review kept in the navigator state. The request is built from the state, awaited, and its reply
 * checked in stages: finished, holding text, valid JSON, right form. The state changes after all
 * of these have passed, so an early return leaves it as it was. Stored reviews go into the context
 * of the next request, which is how the model learns what earlier images showed. The schema sent
 * out and the limits checked on return describe the same form and have to change together.
 */
#include "core/assistant/image_review.h"

#include <cmath>

#include "core/ai/json_access.h"
#include "core/ai/responses.h"
#include "core/assistant/view_descriptions.h"
#include "protocol/json/js_string.h"
#include "protocol/json/json.h"
#include "protocol/text/js_number.h"
#include "protocol/text/utf8.h"
#include "protocol/tools/tool_validation.h"

namespace lumivane::core::assistant {

namespace {

// Each line one instruction, in this order; the navigator reads the answer, so the
// positions must be concrete.
constexpr std::string_view kReviewerPrompt =
    "You are the AI assistant reviewing one DICOM image inside Lumivane as part of a targeted "
    "search.\n"
    "A navigator model chose this image for the stated goal and will read your answer to "
    "decide where to look next; it cannot see images, so be concrete about positions.\n"
    "Describe only what is visible on this image.\n"
    "relevance is how much this image contributes to the goal: 0 means nothing relevant "
    "here, 1 means the goal's answer is on this image.\n"
    "findings lists the distinct visible observations pertinent to the goal, each with its "
    "location and your confidence; leave it empty when nothing pertinent is visible.\n"
    "summary is one or two sentences for the user.\n"
    "next tells the navigator where to look: specific image numbers, or a direction and count "
    "within this series, another series, or a window change; write \"none\" when the search "
    "should stop here.\n"
    "marks: at most two, only for a clear pertinent finding; an arrow's first point is the tip "
    "on the finding and the second its tail; coordinates are normalized [x,y] on the full "
    "image with the origin at the top left.\n"
    "Never add disclaimers.\n"
    "Respond only in the required JSON structure.";

// The lengths and counts here are written again as numbers in read_finding and read_image_review.
// Raising a limit in one place alone makes the reader refuse answers the schema allows, or the
// schema forbid what the reader would take.
constexpr std::string_view kFrameReviewSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "additionalProperties": false,
  "required": ["relevance", "summary", "findings", "marks", "next"],
  "properties": {
    "relevance": {"type": "number", "minimum": 0, "maximum": 1},
    "summary": {"type": "string", "maxLength": 700},
    "findings": {
      "type": "array",
      "maxItems": 5,
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["description", "location", "confidence"],
        "properties": {
          "description": {"type": "string", "maxLength": 300},
          "location": {"type": "string", "maxLength": 120},
          "confidence": {"type": "string", "enum": ["low", "medium", "high"]}
        }
      }
    },
    "marks": {
      "type": "array",
      "maxItems": 2,
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["kind", "label", "points"],
        "properties": {
          "kind": {"type": "string", "enum": ["arrow", "label", "point"]},
          "label": {"type": "string", "minLength": 1, "maxLength": 400},
          "points": {
            "type": "array",
            "minItems": 1,
            "maxItems": 2,
            "items": {
              "type": "array",
              "minItems": 2,
              "maxItems": 2,
              "items": {"type": "number", "minimum": 0, "maximum": 1}
            }
          }
        }
      }
    },
    "next": {"type": "string", "maxLength": 300}
  }
})";

AiError unreadable() {
  return AiError{core::FailureKind::invalid_data, std::string(kReviewUnreadableText)};
}

// Null stands for a missing member, one that is not a string, and one that is too long. The limit
// itself is allowed and counts UTF-16 units, so a character outside the basic plane counts as two.
// The pointer leads into the object and is good while the object lives unchanged.
const std::string* text_within(const json::Object& object, std::string_view key,
                               std::size_t units) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->kind() != json::Value::Kind::string) return nullptr;
  return text::utf16_length(v->as_string()) <= units ? &v->as_string() : nullptr;
}

std::optional<ImageFinding> read_finding(const json::Value& item) {
  // Exactly three members, together with the three lookups by name below, rules out extra members
  // without listing them.
  if (item.kind() != json::Value::Kind::object || item.as_object().size() != 3) return {};
  const json::Object& o = item.as_object();
  const std::string* description = text_within(o, "description", 300);
  const std::string* location = text_within(o, "location", 120);
  const json::Value* confidence = o.find("confidence");
  if (description == nullptr || location == nullptr) return {};
  if (!ai::is_text(confidence, "low") && !ai::is_text(confidence, "medium") &&
      !ai::is_text(confidence, "high"))
    return {};
  return ImageFinding{*description, *location, confidence->as_string()};
}

// The mark as `create_viewer_annotation` takes it, checked by the tool's own schema, with
// its `captureId` left out again.
std::optional<json::Value> read_mark(const json::Value& item) {
  if (item.kind() != json::Value::Kind::object) return {};
  json::Object arguments;
  // The empty captureId goes in first, so a captureId the model wrote itself would replace it.
  // Either way the copy below drops it.
  arguments.insert_or_assign("captureId", json::Value(std::string()));
  for (const json::Member& m : item.as_object()) arguments.insert_or_assign(m.key, m.value);
  auto parsed =
      tools::parse_viewer_tool("create_viewer_annotation", json::Value(std::move(arguments)));
  if (!parsed || parsed->input.kind() != json::Value::Kind::object) return {};
  // The mark is copied from what the tool's parser returned, not from the model's own object, so
  // it holds the arguments in the form the parser gave them.
  json::Object mark;
  for (const json::Member& m : parsed->input.as_object())
    if (m.key != "captureId") mark.insert_or_assign(m.key, m.value);
  return json::Value(std::move(mark));
}

// Converting a double outside the target's range is undefined in C++, so both ends are cut off
// first. The negated test also sends NaN to 0. 12.9 becomes 12.
std::uint32_t event_slice(double image) {
  if (!(image > 0)) return 0;
  if (image >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(image);
}

}  // namespace

std::expected<ImageReviewAnswer, std::string> read_image_review(const json::Value& answer) {
  const auto fail = [] { return std::unexpected(std::string(kReviewUnreadableText)); };
  // Five members and five successful lookups mean that no unknown member is present.
  if (answer.kind() != json::Value::Kind::object || answer.as_object().size() != 5) return fail();
  const json::Object& o = answer.as_object();
  const json::Value* relevance = o.find("relevance");
  const json::Array* findings = ai::as_array(o.find("findings"));
  const json::Array* marks = ai::as_array(o.find("marks"));
  const std::string* summary = text_within(o, "summary", 700);
  const std::string* next = text_within(o, "next", 300);
  if (relevance == nullptr || !relevance->is_number() || findings == nullptr || marks == nullptr ||
      summary == nullptr || next == nullptr)
    return fail();
  const double r = relevance->to_f64();
  // Written as a negated range so that NaN, which fails every comparison, is refused as well.
  // Exactly 0 and exactly 1 pass.
  if (!(r >= 0 && r <= 1) || findings->size() > 5 || marks->size() > 2) return fail();

  ImageReviewAnswer out{*summary, {}, {}, *next, r};
  // One bad finding or mark refuses the whole answer; no shortened review is returned.
  for (const json::Value& item : *findings) {
    std::optional<ImageFinding> finding = read_finding(item);
    if (!finding) return fail();
    out.findings.push_back(std::move(*finding));
  }
  for (const json::Value& item : *marks) {
    std::optional<json::Value> mark = read_mark(item);
    if (!mark) return fail();
    out.marks.push_back(std::move(*mark));
  }
  return out;
}

json::Value frame_review_schema() {
  // Parsed on the first call and kept. The result is dereferenced without a test, so an edit to
  // the text above must leave it valid JSON.
  static const json::Value schema = *json::parse(kFrameReviewSchema);
  return schema;
}

ai::ResponsesRequest build_review_request(const NavigatorState& state, const std::string& model_id,
                                          const std::string& image_data) {
  // The view must hold an image here; review_search_image tests for it before calling.
  const ViewImage& image = *state.view.image;
  json::Array earlier;
  for (const ImageReview& r : state.reviews) earlier.emplace_back(review_record(r, false));
  json::Object context;
  context.insert_or_assign("goal", json::Value(state.goal));
  context.insert_or_assign("series", state.view.activeSeriesId
                                         ? json::Value(*state.view.activeSeriesId)
                                         : json::Value());
  context.insert_or_assign("image", json::Value(text::format_js_number(image.slice) + " of " +
                                                text::format_js_number(image.count)));
  context.insert_or_assign("window", json::Value(format_window_text(image)));
  context.insert_or_assign("earlier_reviews", json::Value(std::move(earlier)));
  // The review being asked for is taken off too: a limit of 6 with 2 reviews done leaves 3. The
  // signed types let a spent limit give -1 instead of wrapping to a huge number.
  context.insert_or_assign(
      "remaining_reviews",
      json::Value(std::int64_t(state.review_limit) - std::int64_t(state.reviews.size()) - 1));

  // The context travels as JSON text in the first part of a single user message, with the image as
  // the second part.
  ai::ObjectBuilder text_part;
  text_part.set("type", "input_text").set("text", json::to_json(json::Value(std::move(context))));
  ai::ObjectBuilder image_part;
  image_part.set("type", "input_image")
      .set("image_url", "data:image/png;base64," + image_data)
      .set("detail", "high");
  ai::ObjectBuilder message;
  message.set("role", "user")
      .set("content", json::Value(json::Array{text_part.take(), image_part.take()}));
  // strict asks the service to keep to the schema; read_image_review still checks the answer
  // itself.
  ai::ObjectBuilder format;
  format.set("type", "json_schema")
      .set("name", "frame_review")
      .set("strict", json::Value(true))
      .set("schema", frame_review_schema());
  ai::ObjectBuilder text_member;
  text_member.set("format", format.take());

  ai::ResponsesRequest request;
  request.model = model_id;
  request.instructions = std::string(kReviewerPrompt);
  request.input.push_back(message.take());
  request.text = text_member.take();
  request.reasoning = ai::ResponsesReasoning{"low"};
  // Reasoning counts towards this limit as well. A reply cut off by it does not carry the status
  // "completed" and ends as kReviewIncompleteText.
  request.max_output_tokens = 2000;
  request.store = false;
  return request;
}

// A coroutine: inputs and state are references and must outlive it, while the capture id and the
// image data are its own. The caller must also leave state.view alone until it finishes, because
// the series id and the image number are read from it after the wait.
core::runtime::Task<std::expected<void, AiError>> review_search_image(const SearchInputs& inputs,
                                                                      NavigatorState& state,
                                                                      std::string capture_id,
                                                                      std::string image_data) {
  // Nothing has been sent yet at this point, so a view with no image costs no request.
  if (!state.view.image) co_return std::unexpected(unreadable());
  const std::string window = format_window_text(*state.view.image);
  auto asking = inputs.model_client->complete(
      ai::write_responses_request(build_review_request(state, inputs.model_id, image_data)),
      inputs.stop);
  auto replied = co_await asking;
  // An error of the request itself is handed on unchanged; the texts of this module are for
  // replies that did arrive.
  if (!replied) co_return std::unexpected(std::move(replied.error()));
  const json::Value& reply = *replied;
  const std::string output = ai::collect_output_text(reply);
  // A reply that is unfinished or has no text is called incomplete. Text that came but does not
  // parse or breaks the form is called unreadable, further down.
  if (reply.kind() != json::Value::Kind::object ||
      !ai::is_text(ai::member(reply, "status"), "completed") || output.empty())
    co_return std::unexpected(
        AiError{core::FailureKind::invalid_data, std::string(kReviewIncompleteText)});
  auto parsed = json::parse(output);
  if (!parsed) co_return std::unexpected(unreadable());
  auto read = read_image_review(*parsed);
  if (!read) co_return std::unexpected(unreadable());

  // The fields are copied out of the answer, not moved, because read->marks is needed once more
  // for last_marks at the end.
  ImageReview review{read->summary,
                     read->findings,
                     read->marks,
                     read->next,
                     state.view.activeSeriesId.value_or("unknown"),
                     window,
                     read->relevance,
                     state.view.image->slice};
  // The event carries each finding as one line, such as "Small effusion — right base (medium)",
  // while the stored review keeps the three fields apart.
  std::vector<std::string> findings;
  for (const ImageFinding& f : review.findings)
    findings.push_back(f.description + " \u2014 " + f.location + " (" + f.confidence + ")");
  // The event has to go out before the review is moved into the state, since it reads the review's
  // fields.
  inputs.emit(events::chat_event::Review{review.seriesId, event_slice(review.image),
                                         review.relevance, review.summary, std::move(findings)});
  state.reviews.push_back(std::move(review));
  state.last_capture_id = std::move(capture_id);
  // Replaced even when the answer proposes no marks, so marks of an earlier image do not linger.
  state.last_marks = std::move(read->marks);
  co_return std::expected<void, AiError>{};
}

}  // namespace lumivane::core::assistant
