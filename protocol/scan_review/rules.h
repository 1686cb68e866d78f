#pragma once

// The rules that every scan-review check shares: the checkpoint's validation and the
// checks of the review model's requests and answers.
//
// - A check returns success, or one message: "Invalid " + label + ".". Checks run in a
//   fixed order and the first failure ends them; nothing is logged or repaired.
// - Text limits count UTF-16 code units: one per character of the Basic Multilingual
//   Plane, two per character above it.
// - A required text loses its leading and trailing White_Space and U+FEFF, in place,
//   before it is measured, and fails when nothing is left; an optional text is measured
//   as it stands and may be empty. A check that fails part way leaves the texts it has
//   already trimmed trimmed.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/scan_review/records.h"

namespace lumivane::scan_review {

// Success, or the failure's message.
using Validation = std::expected<void, std::string>;

// The failure "Invalid <label>.".
std::unexpected<std::string> invalid(std::string_view label);

// Trims `text` in place, then fails with the label when it is empty or longer than
// `limit` units.
Validation trim_and_check_text(std::string& text, std::size_t limit, std::string_view label);
// Fails with the label when `text` is longer than `limit` units.
Validation check_optional_text(std::string_view text, std::size_t limit, std::string_view label);

// Exactly "q1" to "q6".
bool is_checklist_id(std::string_view text);
// Each UID of 1 to 200 units and a frame from 1 to 2000.
bool is_valid_image_reference(const ImageReference& reference);
// A finite width above 0 and a finite centre.
bool is_valid_target_window(const TargetWindow& window);

// An id from "q1" to "q6" (label "check id"), then a note of at most 200 units (label
// "check note").
Validation validate_image_check(const ImageCheck& check);

}  // namespace lumivane::scan_review
