#include "protocol/services/label_text.h"

#include <algorithm>

namespace lumivane::services {

bool check_label_text(std::string_view labels) {
  return !labels.empty() && labels.size() <= kMaxLabelText &&
         std::all_of(labels.begin(), labels.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
         });
}

}  // namespace lumivane::services
