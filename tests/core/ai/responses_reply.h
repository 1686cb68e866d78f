#pragma once

// A whole reply of the Responses form, as a provider answers a request sent without
// streaming, for the fake servers of the tests.

#include <string>
#include <string_view>

#include "protocol/json/json.h"

namespace lumivane::core::ai::testing {

// A reply with `status` whose output is one assistant message of one "output_text" part.
inline std::string message_reply(std::string_view status, std::string_view text) {
  return R"({"id":"resp_1","object":"response","status":")" + std::string(status) +
         R"(","output":[{"type":"message","role":"assistant","status":"completed",)"
         R"("content":[{"type":"output_text","text":)" +
         json::to_json(std::string(text)) + R"(,"annotations":[]}]}]})";
}

}  // namespace lumivane::core::ai::testing
