/*
 * Turns a template and a report's observations into a model request, and reads the report text
 * back from the reply. build_report_request gathers the texts and image labels unchecked,
 * validate_report_request_fields trims the texts and applies the limits, and
 * build_report_model_request puts the dictation in the user message and the template in the
 * instructions. The builders check no limits themselves, so validation has to come before them.
 */
#include "core/report/report_request.h"

#include <utility>

#include "core/report/report_prompt_text.h"
#include "protocol/json/json.h"
#include "protocol/report/image_label.h"
#include "protocol/report/report_text.h"
#include "protocol/report/template_sections.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::report {

namespace {

std::unexpected<Failure> invalid_request() {
  return std::unexpected(Failure{FailureKind::invalid_data, std::string(kInvalidReportRequest)});
}

// A section's content as the instructions show it: its non-blank lines with one blank
// line between every two, trimmed.
std::string spaced_section_content(std::string_view body) {
  std::string out;
  while (true) {
    const std::size_t lf = body.find('\n');
    // With no line feed left, lf is npos and substr takes the rest, so an unterminated last line
    // is kept.
    const std::string_view line = body.substr(0, lf);
    if (!text::trim_white_space(line).empty()) {
      if (!out.empty()) out += "\n\n";
      out.append(line);
    }
    // Has to come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  // Trims only the two ends, so inner lines keep their indentation: "Lungs:\n\n\n  clear \n" gives
  // "Lungs:\n\n  clear".
  return std::string(text::trim_white_space(out));
}

}  // namespace

ReportRequest build_report_request(const ::lumivane::report::ReportTemplate& chosen,
                                   const workspace::Report& report,
                                   std::span<const lumivane::dicom::StudySummary> studies) {
  ReportRequest request{chosen.name, chosen.content, {}};
  request.observations.reserve(report.observations.size());
  for (const workspace::ReportObservation& observation : report.observations) {
    std::optional<std::string> label;
    if (observation.view) {
      label = ::lumivane::report::format_image_label(
          studies, std::optional<workspace::ImageReference>(observation.view->target));
    }
    request.observations.push_back({observation.text, std::move(label)});
  }
  return request;
}

std::expected<std::string, Failure> check_utf16_length(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = text::trim_white_space(text);
  // The limit applies after trimming, so white space at the ends costs nothing. A character
  // outside the Basic Multilingual Plane counts as two units.
  if (trimmed.empty() || text::utf16_length(trimmed) > limit) return invalid_request();
  return std::string(trimmed);
}

std::expected<ReportRequest, Failure> validate_report_request_fields(ReportRequest request) {
  auto name = check_utf16_length(request.templateName, kMaxTemplateNameUnits);
  if (!name) return std::unexpected(std::move(name.error()));
  auto content = check_utf16_length(request.templateContent, kMaxTemplateContentUnits);
  if (!content) return std::unexpected(std::move(content.error()));
  if (request.observations.empty() || request.observations.size() > kMaxObservations) {
    return invalid_request();
  }
  request.templateName = std::move(*name);
  request.templateContent = std::move(*content);
  for (ReportRequestObservation& observation : request.observations) {
    auto checked = check_utf16_length(observation.text, kMaxObservationUnits);
    if (!checked) return std::unexpected(std::move(checked.error()));
    observation.text = std::move(*checked);
    // An empty label passes here, and build_report_conversation then leaves its brackets out.
    if (observation.imageLabel && text::utf16_length(*observation.imageLabel) > kMaxImageLabelUnits) {
      return invalid_request();
    }
  }
  return request;
}

std::string build_report_conversation(std::span<const ReportRequestObservation> observations) {
  std::string lines;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const ReportRequestObservation& observation = observations[i];
    // The break goes before each line but the first, so none trails the last.
    if (i > 0) lines += '\n';
    lines += observation.text;
    if (observation.imageLabel && !observation.imageLabel->empty()) {
      lines += " [" + *observation.imageLabel + "]";
    }
  }
  json::Object dictation;
  dictation.insert_or_assign("conversation", json::Value(std::move(lines)));
  // JSON escapes the line breaks: "A" labelled "series 3, image 25", then "B", gives json
  // {"conversation":"A [series 3, image 25]\nB"}.
  return "json " + json::to_json(json::Value(std::move(dictation)));
}

std::string build_report_instructions(const ReportRequest& request) {
  const auto sections = ::lumivane::report::split_template_sections(request.templateContent);
  std::string names;
  std::string details = "Section details:\n";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& section = sections[i];
    if (i > 0) names += ", ";
    names += section.name;
    details += "- #### " + section.name + "\n";
    details += "  Pre-filled section content (reproduce verbatim, replace only contradicted lines):\n";
    // The two spaces indent only the first line of the content; later paragraphs start as the
    // template has them.
    details += "  " + spaced_section_content(section.body) + "\n";
  }
  std::string text = "system: ";
  text.append(kReportRoleBlock);
  text.append(kReportFallbackBlock);
  text.append(kReportFormatBlock);
  // The names complete the format block's open last line and the Markdown block closes it, so
  // these three appends must stay together.
  text += names;
  text.append(kReportMarkdownBlock);
  text.append(kReportPrefilledBlock);
  text += "\n\n";
  text += details;
  text.append(kReportClosingBlock);
  return text;
}

ai::ResponsesRequest build_report_model_request(std::string_view model,
                                                const ReportRequest& request) {
  json::Object message;
  message.insert_or_assign("role", json::Value("user"));
  message.insert_or_assign("content", json::Value(build_report_conversation(request.observations)));

  ai::ResponsesRequest body;
  body.model = std::string(model);
  body.instructions = build_report_instructions(request);
  body.input.emplace_back(std::move(message));
  body.reasoning = ai::ResponsesReasoning{"low"};
  body.max_output_tokens = 8000;
  body.store = false;
  return body;
}

std::optional<std::string> read_report_reply(const ai::ResponsesReply& reply) {
  // Each kind is checked before the value is read as that kind. A missing status, or one such as
  // "incomplete", gives none even when the reply holds some text, so a partial report is not taken
  // for a whole one.
  if (reply.kind() != json::Value::Kind::object) return std::nullopt;
  const json::Value* status = reply.as_object().find("status");
  if (status == nullptr || status->kind() != json::Value::Kind::string ||
      status->as_string() != "completed") {
    return std::nullopt;
  }
  const std::string cleaned =
      ::lumivane::report::normalise_report_text(ai::collect_output_text(reply));
  if (cleaned.empty()) return std::nullopt;
  // Cut after cleaning, so the limit applies to the text that is handed back.
  return std::string(text::truncate_utf16(cleaned, kMaxReportTextUnits));
}

}  // namespace lumivane::core::report
