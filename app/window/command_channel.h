#pragma once

// The command channel between the page and the dispatcher, and the events back to it.
//
// The channel's handler lives in a script world of the window's own (kBridgeWorld); the
// bridge script (bridge.js) runs there, in the top frame of the app's page only, and
// talks with the page through window messages of the app's origin. So a frame of another
// origin never reaches the handler. The handler checks besides that the view shows the
// app's page. Calls are dispatched on the main thread and taken at once; their answers,
// which may come from any thread, go back on the main loop as script calls of the bridge,
// by the bridge's id of the call, in one order with the events.

#include <webkit2/webkit2.h>

#include <string>

#include "app/base/app_handle.h"
#include "protocol/events/event.h"

namespace lumivane::app::window {

class WindowApp;

inline constexpr const char* kBridgeWorld = "lumivane-bridge";

// Registers the handler and the bridge on `manager`, before the page loads.
void install_command_channel(WebKitUserContentManager* manager, WindowApp& app);

// Sends the event to the page (main thread); dropped when the view does not show it.
// `answer`, when given, hears whether the page's bridge took it.
void send_event_to_page(WindowApp& app, const events::Event& event, DeliveryAnswer answer = {});

}  // namespace lumivane::app::window
