/*
 * Tests the byte length before the characters, so a text over the limit is refused without a scan.
 */
#include "protocol/services/label_text.h"

#include <algorithm>

#include "protocol/text/base64.h"

namespace lumivane::services {

bool check_label_text(std::string_view labels) {
  return !labels.empty() && labels.size() <= kMaxLabelText &&
         std::all_of(labels.begin(), labels.end(), text::is_base64_char);
}

}  // namespace lumivane::services
