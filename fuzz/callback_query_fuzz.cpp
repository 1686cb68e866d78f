// Reads arbitrary bytes as the query that the browser brings back to a sign-in's
// callback page, against a fixed state. What the callback reads agrees with the cancel
// route's state check (a callback that passes names the state the cancel route wants),
// every text it keeps is valid UTF-8, and the failure page that shows an error keeps the
// error's markup escaped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/ai/sign_in/callback_query.h"
#include "core/ai/sign_in/callback_server.h"
#include "core/ai/sign_in/pages.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::core::ai;

namespace {

constexpr std::string_view kState = "s7Qx-2b";

// The escaped text holds none of the characters that escaping replaces.
void check_escaped(std::string_view text) {
  const std::string escaped = escape_html(text);
  if (escaped.find_first_of("<>\"") != std::string::npos) std::abort();
  const std::string page = chatgpt_failure_page(text).body;
  if (page.find(escaped) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const CallbackOutcome outcome = read_callback_error(query, kState);
  const bool names_state = query_names_state(query, kState);
  if (!std::holds_alternative<CallbackStateMismatch>(outcome) && !names_state) std::abort();
  if (const auto* code = std::get_if<CallbackCode>(&outcome)) {
    if (code->code.empty() || !text::is_valid_utf8(code->code)) std::abort();
  } else if (const auto* error = std::get_if<CallbackError>(&outcome)) {
    if (!text::is_valid_utf8(error->error) || !text::is_valid_utf8(error->description))
      std::abort();
    check_escaped(error->error + " " + error->description);
  }
  return 0;
}
