#pragma once

// The program with its window, from start to end: GTK, the window's context built on a
// thread of its own, the main window with its web view, the setup routine, the page, and
// the main loop until the last window closes.
//
// Options: --test-script FILE --test-screenshot FILE starts the window's end-to-end test
// (test_start.h); it is refused unless LUMIVANE_DATA_DIR names the data directory, so that
// a test script never drives the user's own library.

namespace lumivane::app::window {

// Answers the process's exit code: 0 after the last window closed; 101 when the window's
// context cannot be built; 1 when the window or the setup fails; 2 for bad options.
int run_window_program(int argc, char** argv);

}  // namespace lumivane::app::window
