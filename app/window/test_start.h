#pragma once

// The window's end-to-end test, run only when the program is started for it: a script
// of the test's own runs in the app's page, drives it through the page's own door, and
// reports through a channel of its own (`lumivaneTest`), which exists only in such a
// start. When the script says it is done, the window writes the script's result as one
// line on standard output ("lumivane-test: " and the JSON text), saves a picture of the
// page, and closes.
//
// A test start shows no dialog. The script gives the answers of the dialogs it opens
// before it opens them, through the same channel, and they are taken in order:
//   {"answer": "save", "path": "<path>"}    the next save dialog's (no path: cancelled)
//   {"answer": "open", "paths": ["<path>"]} the next open dialog's (none: cancelled)
//   {"answer": "shown"}                     the next dialog shows, for the test's real input
// A dialog without a given answer is cancelled; a message dialog is closed at once, and
// so is a script's alert, confirmation (refused) or prompt: the page asks its questions
// in dialogs of its own, which the script answers by their buttons.
// {"shot": "<name>"} saves a picture of the page as it is then beside the final one.
// {"fault": ...} asks the back end for a failure (test_faults.h).
// {"crash": "reload"} has the page loaded again when its web process ends, as in a user's
// start (page_crash.h), where the start would end; the script runs again in the new page.

#include <webkit2/webkit2.h>

#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/window/test_faults.h"

namespace lumivane::app::window {

class WindowApp;
struct TestStart;

// The answers the script gave for its dialogs; main thread only.
struct TestDialogAnswers {
  std::deque<std::optional<std::filesystem::path>> saves;
  std::deque<std::vector<std::filesystem::path>> opens;
  int shown = 0;  // how many of the next dialogs show

  std::optional<std::filesystem::path> take_save();
  std::vector<std::filesystem::path> take_open();
  // Whether the next dialog shows (and is answered by the test's real input).
  bool take_shown();
};

// Where the script's dialog answers and faults go; they live as long as the process.
struct TestChannelParts {
  TestDialogAnswers* answers;
  const TestFaults* faults;
  const bool* reloads_after_crash;
};

// Adds the test's script and channel to `manager`; fails when the script cannot be read.
std::expected<TestChannelParts, std::string> install_test_start(WebKitUserContentManager* manager,
                                                                WindowApp& app,
                                                                const TestStart& test);

// Shows none of the script dialogs of `view`.
void hide_test_script_dialogs(WebKitWebView* view);

}  // namespace lumivane::app::window
