/*
 * Sorts a requested address into shown here, handed to the browser or refused, by plain text tests
 * on the request's own fields. The page is tried first, then the outside click, and whatever is
 * left is blocked.
 */
#include "app/window/navigation_policy.h"

#include <cctype>
#include <string>

#include "app/window/window_config.h"

namespace lumivane::app::window {

namespace {

bool starts_with_no_case(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  }
  return true;
}

}  // namespace

// The slash ends the host. Without that test, the origin followed by ".example" would pass as the
// page.
bool is_page_uri(std::string_view uri) {
  return uri.starts_with(kPageOrigin) && uri.size() > kPageOrigin.size() &&
         uri[kPageOrigin.size()] == '/';
}

bool is_browser_url(std::string_view uri) {
  std::size_t rest = 0;
  if (starts_with_no_case(uri, "https://")) {
    rest = 8;
  } else if (starts_with_no_case(uri, "http://")) {
    rest = 7;
  } else {
    return false;
  }
  // A host must follow; so must nothing that a program reading its arguments could
  // take for something else.
  if (rest >= uri.size() || uri[rest] == '/' || uri[rest] == '?' || uri[rest] == '#') return false;
  for (const char c : uri) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // be refused like control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

NavigationChoice decide_navigation(const NavigationRequest& request) {
  if (!request.new_window && is_page_uri(request.uri)) return NavigationChoice::kAllow;
  const bool outside_click = request.link_click && request.mouse_button == 1 && !request.alt &&
                             !request.meta && (request.new_window || request.ctrl || request.shift);
  if (outside_click && is_browser_url(request.uri)) return NavigationChoice::kOpenInBrowser;
  return NavigationChoice::kBlock;
}

}  // namespace lumivane::app::window
