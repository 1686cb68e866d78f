#pragma once

// The web view's two schemes: the app's own (kPageScheme), which serves the page's files
// from memory, and `lumivane`, which hands every request to the image router on its
// pools and answers it on the main loop once the router has.

#include <webkit2/webkit2.h>

#include <memory>

#include "app/scheme/body_socket.h"

namespace lumivane::app::window {

class WindowApp;

// Registers both schemes on `context`, before any web view of it exists. `app` outlives
// every request.
void register_schemes(WebKitWebContext* context, WindowApp& app);

// The socket that carries the page's `/volume` bodies, served by the same router; none
// when it cannot listen (a line on stderr says why), and the page then uses the scheme.
std::unique_ptr<BodySocket> start_body_socket(WindowApp& app);

}  // namespace lumivane::app::window
