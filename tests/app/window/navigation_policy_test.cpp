#include "app/window/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::app::window {
namespace {

using C = NavigationChoice;

struct NavigationCase {
  const char* name;
  NavigationRequest request;
  NavigationChoice choice;
};

NavigationRequest click(const char* uri, bool new_window) {
  return {.uri = uri, .new_window = new_window, .link_click = true, .mouse_button = 1};
}

NavigationRequest with(NavigationRequest r, bool ctrl, bool shift, bool alt, bool meta) {
  r.ctrl = ctrl;
  r.shift = shift;
  r.alt = alt;
  r.meta = meta;
  return r;
}

TEST(NavigationPolicy, KeepsTheViewOnThePageAndSendsOnlyAskedForLinksOutside) {
  NavigationRequest middle = click("https://example.org/", true);
  middle.mouse_button = 2;
  const NavigationCase cases[] = {
      {"the page", {.uri = "lumivane-app://localhost/index.html"}, C::kAllow},
      {"the page, by a link", click("lumivane-app://localhost/index.html#x", false), C::kAllow},
      {"the page in a new window", click("lumivane-app://localhost/index.html", true), C::kBlock},
      {"another host of the scheme", {.uri = "lumivane-app://localhost.example/"}, C::kBlock},
      {"a port", {.uri = "lumivane-app://localhost:80/index.html"}, C::kBlock},
      {"the origin without a path", {.uri = "lumivane-app://localhost"}, C::kBlock},
      {"the image scheme", {.uri = "lumivane://localhost/thumb?series=1"}, C::kBlock},
      {"a script navigation away", {.uri = "https://example.org/"}, C::kBlock},
      {"a plain link click away", click("https://example.org/", false), C::kBlock},
      {"a link with target _blank", click("https://example.org/a?b#c", true), C::kOpenInBrowser},
      {"an http link with Ctrl",
       with(click("http://example.org/", false), true, false, false, false), C::kOpenInBrowser},
      {"a link with Shift", with(click("https://example.org/", false), false, true, false, false),
       C::kOpenInBrowser},
      {"a link with Alt", with(click("https://example.org/", true), false, false, true, false),
       C::kBlock},
      {"a link with Meta", with(click("https://example.org/", true), false, false, false, true),
       C::kBlock},
      {"a middle click", middle, C::kBlock},
      {"a window the page opens itself",
       {.uri = "https://example.org/", .new_window = true},
       C::kBlock},
      {"mail", click("mailto:someone@example.org", true), C::kBlock},
      {"a file", click("file:///etc/passwd", true), C::kBlock},
      {"script", click("javascript:alert(1)", true), C::kBlock},
      {"data", click("data:text/html,<p>", true), C::kBlock},
  };
  for (const NavigationCase& c : cases) {
    EXPECT_EQ(decide_navigation(c.request), c.choice) << c.name;
  }
}

TEST(NavigationPolicy, HandsOnlyWellFormedHttpAddressesToTheBrowser) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/", true},
      {"HTTP://Example.org", true},
      {"http://127.0.0.1:8080/x", true},
      {"https://", false},
      {"https:///path", false},
      {"http:example.org", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--new-window", false},
      {"ftp://example.org/", false},
      {"httpsx://example.org/", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_browser_url(uri), expected) << uri;
}

}  // namespace
}  // namespace lumivane::app::window
