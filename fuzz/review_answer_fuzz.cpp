// Reads arbitrary bytes as the review model's answers; the first byte picks which one,
// the rest is the text of the completed reply:
//   0 the plan (read, checked, numbered and written out as the page shows it),
//   1 a batch's result (read; its finding labels cleaned and cut as the batch keeps them),
//   2 the verdict on a disputed question (read and checked),
//   3 the impression, 4 the report draft (read; its limit), 5 the caliper check.
// Whatever is kept is valid UTF-8 and writes back as JSON that reads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/scan_review/apply_batch.h"
#include "core/scan_review/review_plan.h"
#include "fuzz/input_parts.h"
#include "protocol/json/json.h"
#include "protocol/scan_review/answers.h"
#include "protocol/scan_review/request_checks.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::scan_review;

namespace {

template <typename T>
void check_written(const T& record) {
  const std::string written = json::to_json(record);
  if (!text::is_valid_utf8(written) || !json::parse(written)) std::abort();
}

void check_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pick_reader(data, size);
  if (!input) return 0;
  const std::string_view text = input->rest;
  switch (input->pick % 6) {
    case 0:
      if (auto plan = read_review_plan_json(text)) {
        check_written(*plan);
        if (validate_review_plan(*plan)) {
          check_text(core::scan_review::format_review_plan_text(*plan));
        }
      }
      break;
    case 1:
      if (auto result = read_review_result(text)) {
        check_written(*result);
        for (const ReviewResultImage& image : result->images) {
          for (const ImageMark& mark : image.marks) {
            const std::string label = core::scan_review::clean_finding_label(mark.label);
            check_text(core::scan_review::cut_to_utf16_units(label, 80));
          }
        }
      }
      break;
    case 2:
      if (auto verdict = read_review_adjudication_json(text)) {
        check_written(*verdict);
        (void)validate_review_adjudication(*verdict);
      }
      break;
    case 3:
      if (auto impression = read_review_synthesis_json(text)) check_written(*impression);
      break;
    case 4:
      if (auto report = read_review_report_json(text)) {
        check_written(*report);
        (void)is_review_report_within_limit(*report);
      }
      break;
    default:
      if (auto measured = read_review_measure_result(text)) {
        check_written(*measured);
        (void)validate_measure_result(*measured);
      }
      break;
  }
  return 0;
}
