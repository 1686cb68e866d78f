/*
 * Puts the test's script into the app's page and acts on the messages it sends back.
 * `install_test_start` creates one `TestChannel`, which `on_test_message` fills and `WindowApp`
 * reads through the returned pointers, so an answer, fault or reload choice must arrive before the
 * dialog, call or crash it is meant for. A "done" message ends the exchange: its value is printed,
 * a last snapshot is requested, and `save_snapshot` closes the window or exits with 1 when no
 * picture could be saved.
 */
#include "app/window/test_start.h"

#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/window/window_app.h"
#include "app/window/window_config.h"
#include "protocol/json/json.h"

namespace lumivane::app::window {

namespace {

// Handed as a raw pointer to the message handler and to the final snapshot's callback, so it must
// not move or be freed while either can still run.
struct TestChannel {
  WindowApp* app;
  std::string screenshot;
  TestDialogAnswers answers;
  TestFaults faults;
  bool reloads_after_crash = false;
  bool done = false;
};

void take_answer(TestDialogAnswers& answers, const json::Object& message, const std::string& kind) {
  if (kind == "save") {
    const json::Value* path = message.find("path");
    // A missing path is queued as an empty optional instead of being skipped, so that the
    // cancellation takes its own place among the save answers.
    answers.saves.push_back(path != nullptr && path->kind() == json::Value::Kind::string
                                ? std::optional(std::filesystem::path(path->as_string()))
                                : std::nullopt);
  } else if (kind == "open") {
    std::vector<std::filesystem::path> paths;
    if (const json::Value* list = message.find("paths");
        list != nullptr && list->kind() == json::Value::Kind::array) {
      // Entries that are not text are dropped; with none left, or no list at all, an empty vector
      // is queued and stands for a cancelled dialog.
      for (const json::Value& path : list->as_array())
        if (path.kind() == json::Value::Kind::string) paths.emplace_back(path.as_string());
    }
    answers.opens.push_back(std::move(paths));
  } else if (kind == "shown") {
    // A count, not a place in the queues: `WindowApp` asks `take_shown` before it takes an answer.
    // After a save answer and then a "shown", the first save dialog shows and the second gets the
    // path.
    ++answers.shown;
  }
}

// Writes the finished snapshot of `result` to `path`; false (with a line on standard
// error) when there is none or it cannot be written.
bool write_snapshot(GObject* view, GAsyncResult* result, const std::string& path) {
  GError* error = nullptr;
  cairo_surface_t* picture =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (picture == nullptr) {
    std::fprintf(stderr, "lumivane-test: no snapshot: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  const cairo_status_t written = cairo_surface_write_to_png(picture, path.c_str());
  // Released before the status is checked, so that a failed write does not leak the surface.
  cairo_surface_destroy(picture);
  if (written != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "lumivane-test: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

void save_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto& channel = *static_cast<TestChannel*>(data);
  if (!write_snapshot(view, result, channel.screenshot)) return channel.app->exit(1);
  // The way a user ends the program: the last window closes.
  channel.app->close_window();
}

// A picture taken on the way, for looking at rather than for checking.
void save_extra_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes over the string allocated in `take_extra_snapshot` and frees it on return. A failed
  // extra picture leaves only its line on standard error; the test goes on.
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  write_snapshot(view, result, *path);
}

// The picture `name` beside the final one: ACT.png gives ACT-name.png; a name that is
// not plain letters, digits and hyphens is ignored.
void take_extra_snapshot(TestChannel& channel, const std::string& name) {
  // Capitals are refused too. Without dots or slashes the name cannot lead out of the final
  // picture's folder.
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
    return;
  std::filesystem::path path(channel.screenshot);
  // With a final picture out/ACT.png, the name "menu" gives out/ACT-menu.png.
  path.replace_filename(path.stem().string() + "-" + name + ".png");
  // The snapshot finishes later, after this function's locals are gone, so the callback gets a
  // heap copy of the path.
  webkit_web_view_get_snapshot(channel.app->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, save_extra_snapshot,
                               new std::string(path.string()));
}

// The window at {"width", "height"} (the page's size, as the window has no frame of
// its own under the test's display), for a look at the page at a smaller screen's size.
void resize_window(TestChannel& channel, const json::Object& size) {
  const json::Value* width = size.find("width");
  const json::Value* height = size.find("height");
  // 10000 is accepted and 10001 ignored; the limit also keeps the casts to int below in range.
  if (width == nullptr || height == nullptr || width->kind() != json::Value::Kind::u64 ||
      height->kind() != json::Value::Kind::u64 || width->as_u64() > 10000 ||
      height->as_u64() > 10000)
    return;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(channel.app->web_view()));
  if (GTK_IS_WINDOW(window))
    gtk_window_resize(GTK_WINDOW(window), static_cast<int>(width->as_u64()),
                      static_cast<int>(height->as_u64()));
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& channel = *static_cast<TestChannel*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  // Once "done" has been taken, later messages are dropped, so there is one result line and one
  // final picture.
  if (channel.done || !jsc_value_is_string(message)) return;
  char* text = jsc_value_to_string(message);
  auto parsed = json::parse(text);
  g_free(text);
  if (!parsed || parsed->kind() != json::Value::Kind::object) return;
  // The keys are tried in a fixed order and the first with a value of the expected kind uses up
  // the message. A known key with the wrong kind of value falls through to the next test.
  if (const json::Value* log = parsed->as_object().find("log");
      log != nullptr && log->kind() == json::Value::Kind::string) {
    std::fprintf(stderr, "lumivane-test: %s\n", log->as_string().c_str());
    return;
  }
  if (const json::Value* answer = parsed->as_object().find("answer");
      answer != nullptr && answer->kind() == json::Value::Kind::string) {
    take_answer(channel.answers, parsed->as_object(), answer->as_string());
    return;
  }
  if (const json::Value* shot = parsed->as_object().find("shot");
      shot != nullptr && shot->kind() == json::Value::Kind::string) {
    take_extra_snapshot(channel, shot->as_string());
    return;
  }
  if (const json::Value* size = parsed->as_object().find("resize");
      size != nullptr && size->kind() == json::Value::Kind::object) {
    resize_window(channel, size->as_object());
    return;
  }
  if (const json::Value* crash = parsed->as_object().find("crash");
      crash != nullptr && crash->kind() == json::Value::Kind::string) {
    // Any other text switches reloading off again.
    channel.reloads_after_crash = crash->as_string() == "reload";
    return;
  }
  if (channel.faults.take(parsed->as_object())) return;
  // Any JSON value counts as the result; only a missing key is ignored.
  const json::Value* outcome = parsed->as_object().find("done");
  if (outcome == nullptr) return;
  channel.done = true;
  std::printf("lumivane-test: %s\n", json::to_json(*outcome).c_str());
  // Standard output may be a buffered pipe; flushing sends the result out before the snapshot and
  // the closing begin.
  std::fflush(stdout);
  webkit_web_view_get_snapshot(channel.app->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, save_snapshot, &channel);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;  // shown to no one: alerts close, confirmations are refused, prompts cancelled
}

}  // namespace

std::optional<std::filesystem::path> TestDialogAnswers::take_save() {
  // No answer given and a queued cancellation look the same to the caller.
  if (saves.empty()) return std::nullopt;
  std::optional<std::filesystem::path> answer = std::move(saves.front());
  saves.pop_front();
  return answer;
}

bool TestDialogAnswers::take_shown() {
  if (shown == 0) return false;
  --shown;
  return true;
}

std::vector<std::filesystem::path> TestDialogAnswers::take_open() {
  if (opens.empty()) return {};
  std::vector<std::filesystem::path> answer = std::move(opens.front());
  opens.pop_front();
  return answer;
}

void hide_test_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

std::expected<TestChannelParts, std::string> install_test_start(WebKitUserContentManager* manager,
                                                                WindowApp& app,
                                                                const TestStart& test) {
  std::ifstream in(test.script, std::ios::binary);
  std::string script(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof())
    return std::unexpected("Cannot read the test script " + test.script.string() + ".");
  // An empty script could never report "done", so the start fails here instead of waiting without
  // end.
  if (script.empty())
    return std::unexpected("Cannot read the test script " + test.script.string() + ".");
  // Kept for the life of the process, as the window is.
  auto* channel = new TestChannel{&app, test.screenshot.string(), {}, {}};
  webkit_user_content_manager_register_script_message_handler(manager, "lumivaneTest");
  // The detail after "::" must equal the name registered above, or the handler gets no messages.
  g_signal_connect(manager, "script-message-received::lumivaneTest", G_CALLBACK(on_test_message),
                   channel);
  const std::string page = std::string(kPageOrigin) + "/*";
  // WebKit expects a list ended by null. It limits the script to pages of the app's origin, in
  // whichever frame they load.
  const char* allowed[] = {page.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  // The manager holds its own reference from here on.
  webkit_user_script_unref(user_script);
  return TestChannelParts{&channel->answers, &channel->faults, &channel->reloads_after_crash};
}

}  // namespace lumivane::app::window
