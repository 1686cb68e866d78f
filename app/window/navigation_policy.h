#pragma once

// Where the main view may go. It shows the app's own page and nothing else: every
// navigation to another address is refused, and the links that the user asks to open
// outside (a click with the main button, without Alt or Meta, on a link whose target is
// "_blank" or with Ctrl or Shift held) go to the default browser when their address is
// http or https.

#include <string_view>

namespace lumivane::app::window {

// An address of the app's own page: lumivane-app://localhost/ and a path (WebKit hands
// addresses over in their canonical form, so a prefix test is exact).
bool is_page_uri(std::string_view uri);

// An http or https address with a host part, the only kind the opener hands on.
bool is_browser_url(std::string_view uri);

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;    // the page asked for another window (target "_blank", open())
  bool link_click = false;    // the user clicked a link
  unsigned mouse_button = 0;  // 1 is the main button
  bool ctrl = false, shift = false, alt = false, meta = false;
};

enum class NavigationChoice { kAllow, kOpenInBrowser, kBlock };

NavigationChoice decide_navigation(const NavigationRequest& request);

}  // namespace lumivane::app::window
