#pragma once

// The window's end-to-end test, run only when the program is started for it: a script
// of the test's own runs in the app's page, drives it through the page's own door, and
// reports through a channel of its own (`lumivaneTest`), which exists only in such a
// start. When the script says it is done, the window writes the script's result as one
// line on standard output ("lumivane-test: " and the JSON text), saves a picture of the
// page, and closes.

#include <webkit2/webkit2.h>

#include <expected>
#include <string>

namespace lumivane::app::window {

class WindowApp;
struct TestStart;

// Adds the test's script and channel to `manager`; fails when the script cannot be read.
std::expected<void, std::string> install_test_start(WebKitUserContentManager* manager,
                                                    WindowApp& app, const TestStart& test);

}  // namespace lumivane::app::window
