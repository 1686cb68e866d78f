#pragma once

// The application handle of the window: the main GTK window with its one web view,
// which shows the page of the app's own scheme. Commands come from the page through the
// command channel (command_channel.h), image requests through the `lumivane` scheme
// (schemes.h); events go back to the page; dialogs, the opener and the clipboard are
// GTK's. Everything that touches GTK runs on the main thread; the handle's operations
// may be called from any thread and post their work there.
//
// The handle outlives the state: `run` ends the state once the main loop has ended, and
// with it every job, task and image request that uses the handle.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/base/managed_state.h"
#include "app/scheme/body_socket.h"
#include "app/window/dialog_folders.h"
#include "app/window/page_assets.h"

namespace lumivane::app::window {

// What the window's context holds, built on a thread of its own before the window:
// the page's files and the window's own scripts.
struct TestDialogAnswers;
class TestFaults;

struct WindowContext {
  PageAssets page;
  std::string bridge_script;
};

// A start for the window's end-to-end test: a script run in the page (in every frame of
// the app's origin) that reports through a channel of its own, and where to save the
// picture of the window when it is done.
struct TestStart {
  std::filesystem::path script;
  std::filesystem::path screenshot;
};

class WindowApp final : public AppHandle {
 public:
  WindowApp(WindowContext context, std::optional<TestStart> test);
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;
  // Ends the state first when `run` has not: its jobs use this handle.
  ~WindowApp() override;

  // ---- main thread ------------------------------------------------------------------------
  // Creates the web context with its schemes, the main window and its web view; fails
  // with a line when the test script cannot be read.
  std::expected<void, std::string> build_window();
  // Shows the window and loads the page; called once setup has returned, so that no
  // command and no image request comes before the state exists.
  void show_page();
  // Runs the main loop until the last window is closed or `exit` is called, then ends
  // the state; answers the exit code.
  int run();

  // ---- AppHandle ----------------------------------------------------------------------------
  AppState* state() override;
  Admission admit() override;
  bool manage_state(std::unique_ptr<AppState> state) override;
  void emit(events::Event event) override;
  void deliver(events::Event event, DeliveryAnswer answer) override;
  void run_on_main(core::runtime::Job job) override;
  void open_dialog(OpenDialogRequest request, OpenDialogAnswer answer) override;
  void save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) override;
  void message_dialog(MessageDialogRequest request, MessageDialogAnswer answer) override;
  void write_clipboard(ClipboardContent content, ClipboardAnswer answer) override;
  void open_url(std::string url) override;
  void reveal_file(std::filesystem::path path) override;
  void exit(int code) override;

  // The web view, once built; main thread only.
  WebKitWebView* web_view() const { return view_; }
  const WindowContext& context() const { return context_; }
  // The socket of the page's large bodies, once the window is built; null when it could
  // not listen.
  const BodySocket* body_socket() const { return body_socket_.get(); }
  // The failures a test start's script asked for; null outside a test start. Main thread.
  const TestFaults* test_faults() const { return test_faults_; }
  // Whether the view shows the app's page now; main thread only.
  bool showing_page() const;
  // The page's document is gone (replaced by a load, its web process ended, the window
  // closed): every viewer call still waiting on it ends now. Main thread only.
  void page_gone();
  // Closes the main window as the user would; main thread only.
  void close_window();
  // Closes the window, and once the main loop has ended puts `executable` in place of
  // this process (an installed update); from any thread.
  void restart_into(std::filesystem::path executable);

 private:
  void on_window_destroyed();
  // Ends the state while the main loop still runs what its jobs post there.
  void end_state();

  const WindowContext context_;
  const std::optional<TestStart> test_;

  ManagedState state_;
  // In a test start only: the answers its script gave for the dialogs.
  TestDialogAnswers* test_answers_ = nullptr;
  // In a test start only: the failures its script asked for.
  const TestFaults* test_faults_ = nullptr;

  // Main thread only.
  DialogFolders dialog_folders_{g_get_home_dir()};
  std::unique_ptr<BodySocket> body_socket_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool running_ = false;
  int exit_code_ = 0;
  std::optional<std::filesystem::path> restart_;
};

}  // namespace lumivane::app::window
