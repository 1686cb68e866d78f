#pragma once

// The command channel's texts: what the page's bridge posts for one call, and what it
// gets back. The bridge sends {"cmd": name, "args": arguments, "call": id} as JSON text
// (no "args" is an absent arguments object; the id is the bridge's own, unique within
// its page load), and receives {"ok": true, "value": answer} or {"ok": false, "error":
// text} for that id, which it turns into a resolved or rejected promise.

#include <expected>
#include <string>
#include <string_view>

#include "app/base/command_call.h"

namespace lumivane::app::window {

struct PageCall {
  std::string id;    // the bridge's id of the call, sent back with its answer
  CommandCall call;  // its reply handle unset
};

// The call the text asks for; or why the text is not one.
std::expected<PageCall, std::string> read_page_message(std::string_view text);

// The JSON text that answers one call.
std::string page_reply_text(const CommandReply& reply);

}  // namespace lumivane::app::window
