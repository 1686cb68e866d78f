#pragma once

// What one report generation sends to the model: the template and the observations as
// the request holds them, their limits, and the model request built from them.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/responses.h"
#include "core/ai/responses_request.h"
#include "core/failure/failure.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/report/report_template.h"
#include "protocol/workspace/report.h"

namespace lumivane::core::report {

inline constexpr std::string_view kInvalidReportRequest = "Invalid report request.";

// Limits of the request's texts, in UTF-16 code units after trimming.
inline constexpr std::size_t kMaxTemplateNameUnits = 200;
inline constexpr std::size_t kMaxTemplateContentUnits = 20'000;
inline constexpr std::size_t kMaxObservationUnits = 4'000;
inline constexpr std::size_t kMaxImageLabelUnits = 120;
inline constexpr std::size_t kMaxObservations = 500;
// The longest report text kept from a reply.
inline constexpr std::size_t kMaxReportTextUnits = 100'000;

struct ReportRequestObservation {
  std::string text;
  // "series 3, image 25" for the image the observation was made on; none when it has no
  // view or its image is not in the library.
  std::optional<std::string> imageLabel;
  friend bool operator==(const ReportRequestObservation&,
                         const ReportRequestObservation&) = default;
};

struct ReportRequest {
  std::string templateName;
  std::string templateContent;
  std::vector<ReportRequestObservation> observations;
  friend bool operator==(const ReportRequest&, const ReportRequest&) = default;
};

// The request for `report` written from `chosen`; each observation's image is labelled
// from the library's `studies`.
ReportRequest build_report_request(const ::lumivane::report::ReportTemplate& chosen,
                                   const workspace::Report& report,
                                   std::span<const lumivane::dicom::StudySummary> studies);

// The trimmed `text`, or "Invalid report request." when it is empty once trimmed or
// longer than `limit` UTF-16 code units.
std::expected<std::string, Failure> check_utf16_length(std::string_view text, std::size_t limit);

// The request with its texts trimmed, checked in this order: the template's name and
// content, the number of observations (1 to 500), each observation's text and each
// present, non-empty image label (at most 120 units, not trimmed). The first breach fails
// with kind invalid_data and "Invalid report request.".
std::expected<ReportRequest, Failure> validate_report_request_fields(ReportRequest request);

// The dictation: "json " and the compact JSON object {"conversation": ...} whose text is
// one line per observation, each followed by " [" label "]" when it has a label.
std::string build_report_conversation(std::span<const ReportRequestObservation> observations);

// The instruction text: the fixed prose around the template's section names and each
// section's content with one blank line between its lines.
std::string build_report_instructions(const ReportRequest& request);

// The model request: `model`, `instructions`, one user message with the dictation, low
// reasoning effort, at most 8000 output tokens, not stored.
ai::ResponsesRequest build_report_model_request(std::string_view model,
                                                const ReportRequest& request);

// The report text of a reply: the reply must be an object whose `status` is "completed"
// and whose output text, once cleaned, is not empty; it is cut to 100,000 UTF-16 code
// units. None otherwise.
std::optional<std::string> read_report_reply(const ai::ResponsesReply& reply);

}  // namespace lumivane::core::report
