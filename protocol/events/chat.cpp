/*
 * Builds the assistant's events by pairing a table handle with its payload through make_event, and
 * offers two writers that add a single member to an object the caller is writing.
 */
#include "protocol/events/chat.h"

namespace lumivane::events {

// A Text step with delta "Hi" becomes {"type":"text","delta":"Hi"}.
Event serialize_chat_event(EventName<ChatEvent> event, const ChatEvent& chat_event) {
  return make_event(event, chat_event);
}

Event serialize_viewer_tool_call(EventName<ViewerToolCall> event, const ViewerToolCall& call) {
  return make_event(event, call);
}

Event serialize_viewer_tool_cancel(EventName<ViewerToolCancel> event, std::string_view call_id) {
  // Wrapping the bare id in the record is what makes the payload an object.
  return make_event(event, ViewerToolCancel{std::string(call_id)});
}

void write_tool_status(json::Writer& w, ToolStatus status) {
  // The key goes out first, so the writer must be inside an open object.
  w.key("status");
  json::write(w, status);
}

void write_chat_route(json::Writer& w, ChatRoute route) {
  w.key("route");
  json::write(w, route);
}

}  // namespace lumivane::events

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Text);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Tool);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Deciding);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Route);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Review);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Triage);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Done);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::chat_event::Error);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::ViewerToolCall);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::events::ViewerToolCancel);
