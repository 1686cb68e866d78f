/*
 * Implements the shared checks as small predicates and validators that return at the first
 * failure, with `invalid` building each message. Only `trim_and_check_text` changes its input.
 */
#include "protocol/scan_review/rules.h"

#include <cmath>

#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::scan_review {

std::unexpected<std::string> invalid(std::string_view label) {
  std::string message = "Invalid ";
  message += label;
  message += '.';
  return std::unexpected(std::move(message));
}

Validation trim_and_check_text(std::string& text, std::size_t limit, std::string_view label) {
  text::trim_white_space_and_bom_in_place(text);
  // Measured after trimming, so a text of spaces alone fails as empty and outer spaces never count
  // towards the limit.
  if (text.empty() || text::utf16_length(text) > limit) return invalid(label);
  return {};
}

Validation check_optional_text(std::string_view text, std::size_t limit, std::string_view label) {
  // With a limit of 200, 100 emoji of two units each pass and 101 fail.
  if (text::utf16_length(text) > limit) return invalid(label);
  return {};
}

bool is_checklist_id(std::string_view text) {
  // The size test comes first, keeping both index reads in bounds.
  return text.size() == 2 && text[0] == 'q' && text[1] >= '1' && text[1] <= '6';
}

namespace {
bool is_uid(std::string_view uid) {
  const std::size_t units = text::utf16_length(uid);
  return units >= 1 && units <= 200;
}
}  // namespace

bool is_valid_image_reference(const ImageReference& reference) {
  return is_uid(reference.studyUID) && is_uid(reference.seriesUID) &&
         is_uid(reference.instanceUID) && reference.frame >= 1 && reference.frame <= 2000;
}

bool is_valid_target_window(const TargetWindow& window) {
  // The centre may be zero or negative.
  return std::isfinite(window.width) && window.width > 0 && std::isfinite(window.center);
}

Validation validate_image_check(const ImageCheck& check) {
  // An id of "q7" with an overlong note reports only "Invalid check id.".
  if (!is_checklist_id(check.id)) return invalid("check id");
  return check_optional_text(check.note, 200, "check note");
}

}  // namespace lumivane::scan_review
