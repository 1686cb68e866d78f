/*
 * Reads optional members by running read_json on a std::optional, so null is a success that holds
 * no value.
 */
#include "protocol/workspace/forms.h"

namespace lumivane::workspace {

json::Result<std::optional<std::string>> read_optional_text_json(json::TextReader& r) {
  return read_json<std::optional<std::string>>(r);
}

json::Result<std::optional<std::int64_t>> read_optional_image_number_json(json::TextReader& r) {
  return read_json<std::optional<std::int64_t>>(r);
}

}  // namespace lumivane::workspace
