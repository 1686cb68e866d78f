#include "app/window/window_app.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/assistant/viewer_round_trip.h"
#include "app/window/command_channel.h"
#include "app/window/desktop_services.h"
#include "app/window/end_signals.h"
#include "app/window/file_drop.h"
#include "app/window/main_loop.h"
#include "app/window/navigation_policy.h"
#include "app/window/page_close.h"
#include "app/window/page_crash.h"
#include "app/window/page_painting.h"
#include "app/window/schemes.h"
#include "app/window/test_start.h"
#include "app/window/window_config.h"
#include "core/local/server_process.h"
#include "core/runtime/environment.h"
#include "core/update/install.h"

namespace lumivane::app::window {

namespace {

// Keeps the main view on the app's page; the links the user sends outside go to the
// browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own rules
  auto& app = *static_cast<WindowApp*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const NavigationRequest request{
      .uri = uri != nullptr ? uri : "",
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_click = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .mouse_button = webkit_navigation_action_get_mouse_button(action),
      .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
      .shift = (modifiers & GDK_SHIFT_MASK) != 0,
      .alt = (modifiers & GDK_MOD1_MASK) != 0,
      .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
  };
  switch (decide_navigation(request)) {
    case NavigationChoice::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationChoice::kOpenInBrowser:
      webkit_policy_decision_ignore(decision);
      app.open_url(request.uri.data());
      break;
    case NavigationChoice::kBlock:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// A committed load has replaced the page's document; the one before answers nothing more.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowApp*>(data)->page_gone();
}

// The page never gets a second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

WindowApp::WindowApp(WindowContext context, std::optional<TestStart> test)
    : context_(std::move(context)), test_(std::move(test)) {}

std::expected<void, std::string> WindowApp::build_window() {
  WebKitWebContext* web_context = webkit_web_context_new();
  register_schemes(web_context, *this);
  body_socket_ = start_body_socket(*this);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_command_channel(content, *this);
  const bool* test_reloads = nullptr;
  if (test_) {
    auto installed = install_test_start(content, *this, *test_);
    if (!installed) return std::unexpected(std::move(installed.error()));
    test_answers_ = installed->answers;
    test_faults_ = installed->faults;
    test_reloads = installed->reloads_after_crash;
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  // Painted on the CPU, the page's 2D canvases are painted there too. Accelerated, they
  // would be Skia's GPU canvases on the emulated GL, the one GPU use left, whose resource
  // cache has ended the web process at a release assertion of WebKit's own.
  if (core::runtime::environment_variable(kCpuPaintingVariable)) {
    webkit_settings_set_enable_2d_canvas_acceleration(webkit_web_view_get_settings(view_), FALSE);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  accept_file_drops(view_, *this);
  recover_from_page_crashes(view_, *this, test_reloads);
  if (test_answers_ != nullptr) hide_test_script_dialogs(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, std::string(kWindowLabel).c_str());
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  GdkGeometry minimum{};
  minimum.min_width = kWindowMinWidth;
  minimum.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  save_page_before_close(window_, view_, *this);
  g_signal_connect_swapped(window_, "destroy",
                           G_CALLBACK(+[](WindowApp* app) { app->on_window_destroyed(); }), this);
  return {};
}

WindowApp::~WindowApp() {
  end_state();
}

void WindowApp::show_page() {
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, std::string(kPageUri).c_str());
}

int WindowApp::run() {
  running_ = true;
  {
    // Until the main loop ends; a signal during the state's end then ends the program as
    // the signal does.
    const EndSignals signals(*this);
    gtk_main();
  }
  running_ = false;
  // No local model server outlives the program, nor survives into an update. They go
  // first, so that a chat still waiting for one to start ends at once.
  core::local::kill_all_server_processes();
  // The program ends as the program without a window does: by ending the state.
  end_state();
  if (restart_) {
    const std::string failure = core::update::restart_program(*restart_);
    std::fprintf(stderr, "Lumivane could not restart: %s\n", failure.c_str());
    return 1;
  }
  return exit_code_;
}

void WindowApp::end_state() {
  if (state_.get() == nullptr) return;
  // What ends with the state may wait on the main thread (an event sent, a dialog's
  // answer, an object let go there): the loop keeps turning until the state has ended.
  std::atomic<bool> ended{false};
  std::thread ending([this, &ended] {
    state_.end(this);
    ended = true;
    post_to_main_loop([] {});  // wakes the loop
  });
  while (!ended) g_main_context_iteration(nullptr, TRUE);
  ending.join();
}

void WindowApp::restart_into(std::filesystem::path executable) {
  post_to_main_loop([this, executable = std::move(executable)]() mutable {
    restart_ = std::move(executable);
    if (window_ != nullptr) {
      close_window();  // the page saves, then on_window_destroyed ends the loop
    } else if (running_) {
      gtk_main_quit();
    }
  });
}

void WindowApp::close_window() {
  if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void WindowApp::on_window_destroyed() {
  // The last window is gone: the program ends (`run` ends the state).
  window_ = nullptr;
  view_ = nullptr;
  page_gone();
  if (running_) gtk_main_quit();
}

void WindowApp::page_gone() {
  // Once the end has begun, the calls' waits see its stop themselves.
  if (const Admission admitted = admit()) close_pending_viewer_calls(*admitted->state);
}

bool WindowApp::showing_page() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_page_uri(uri);
}

AppState* WindowApp::state() {
  return state_.get();
}

Admission WindowApp::admit() {
  return state_.admit();
}

bool WindowApp::manage_state(std::unique_ptr<AppState> state) {
  return state_.manage(std::move(state));
}

void WindowApp::emit(events::Event event) {
  post_to_main_loop([this, event = std::move(event)] { send_event_to_page(*this, event); });
}

void WindowApp::deliver(events::Event event, DeliveryAnswer answer) {
  post_to_main_loop([this, event = std::move(event), answer = std::move(answer)]() mutable {
    send_event_to_page(*this, event, std::move(answer));
  });
}

void WindowApp::run_on_main(core::runtime::Job job) {
  post_to_main_loop(std::move(job));
}

void WindowApp::open_dialog(OpenDialogRequest request, OpenDialogAnswer answer) {
  post_to_main_loop([this, request = std::move(request), answer = std::move(answer)]() mutable {
    if (window_ == nullptr) return answer({});  // closed: no dialog comes up any more
    if (test_answers_ != nullptr && !test_answers_->take_shown())
      return answer(test_answers_->take_open());
    show_open_dialog(GTK_WINDOW(window_), dialog_folders_, std::move(request), std::move(answer));
  });
}

void WindowApp::save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) {
  post_to_main_loop([this, request = std::move(request), answer = std::move(answer)]() mutable {
    if (window_ == nullptr) return answer(std::nullopt);
    if (test_answers_ != nullptr && !test_answers_->take_shown())
      return answer(test_answers_->take_save());
    show_save_dialog(GTK_WINDOW(window_), dialog_folders_, std::move(request), std::move(answer));
  });
}

void WindowApp::message_dialog(MessageDialogRequest request, MessageDialogAnswer answer) {
  post_to_main_loop([this, request = std::move(request), answer = std::move(answer)]() mutable {
    if (window_ == nullptr || test_answers_ != nullptr) return answer();
    show_message_dialog(GTK_WINDOW(window_), std::move(request), std::move(answer));
  });
}

void WindowApp::write_clipboard(ClipboardContent content, ClipboardAnswer answer) {
  post_to_main_loop([content = std::move(content), answer = std::move(answer)]() mutable {
    answer(put_on_clipboard(std::move(content)));
  });
}

void WindowApp::open_url(std::string url) {
  post_to_main_loop([this, url = std::move(url)] { open_in_browser(GTK_WINDOW(window_), url); });
}

void WindowApp::reveal_file(std::filesystem::path path) {
  post_to_main_loop([path = std::move(path)] { reveal_in_file_manager(path); });
}

void WindowApp::exit(int code) {
  post_to_main_loop([this, code] {
    exit_code_ = code;
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);  // on_window_destroyed ends the loop
    } else if (running_) {
      gtk_main_quit();
    }
  });
}

}  // namespace lumivane::app::window
