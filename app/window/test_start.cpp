#include "app/window/test_start.h"

#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/window/window_app.h"
#include "app/window/window_config.h"
#include "protocol/json/json.h"

namespace lumivane::app::window {

namespace {

struct TestChannel {
  WindowApp* app;
  std::string screenshot;
  TestDialogAnswers answers;
  bool done = false;
};

void take_answer(TestDialogAnswers& answers, const json::Object& message, const std::string& kind) {
  if (kind == "save") {
    const json::Value* path = message.find("path");
    answers.saves.push_back(path != nullptr && path->kind() == json::Value::Kind::string
                                ? std::optional(std::filesystem::path(path->as_string()))
                                : std::nullopt);
  } else if (kind == "open") {
    std::vector<std::filesystem::path> paths;
    if (const json::Value* list = message.find("paths");
        list != nullptr && list->kind() == json::Value::Kind::array) {
      for (const json::Value& path : list->as_array())
        if (path.kind() == json::Value::Kind::string) paths.emplace_back(path.as_string());
    }
    answers.opens.push_back(std::move(paths));
  } else if (kind == "confirm") {
    const json::Value* accept = message.find("accept");
    answers.confirms.push_back(accept != nullptr && accept->kind() == json::Value::Kind::boolean &&
                               accept->as_bool());
  }
}

void save_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto& channel = *static_cast<TestChannel*>(data);
  GError* error = nullptr;
  cairo_surface_t* picture =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (picture == nullptr) {
    std::fprintf(stderr, "lumivane-test: no snapshot: %s\n", error->message);
    g_error_free(error);
    return channel.app->exit(1);
  }
  const cairo_status_t written = cairo_surface_write_to_png(picture, channel.screenshot.c_str());
  cairo_surface_destroy(picture);
  if (written != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "lumivane-test: cannot write %s\n", channel.screenshot.c_str());
    return channel.app->exit(1);
  }
  // The way a user ends the program: the last window closes.
  channel.app->close_window();
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& channel = *static_cast<TestChannel*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (channel.done || !jsc_value_is_string(message)) return;
  char* text = jsc_value_to_string(message);
  auto parsed = json::parse(text);
  g_free(text);
  if (!parsed || parsed->kind() != json::Value::Kind::object) return;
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
  const json::Value* outcome = parsed->as_object().find("done");
  if (outcome == nullptr) return;
  channel.done = true;
  std::printf("lumivane-test: %s\n", json::to_json(*outcome).c_str());
  std::fflush(stdout);
  webkit_web_view_get_snapshot(channel.app->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, save_snapshot, &channel);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& answers = *static_cast<TestDialogAnswers*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, answers.take_confirm());
  }
  return TRUE;  // shown to no one: alerts close, prompts are cancelled
}

}  // namespace

std::optional<std::filesystem::path> TestDialogAnswers::take_save() {
  if (saves.empty()) return std::nullopt;
  std::optional<std::filesystem::path> answer = std::move(saves.front());
  saves.pop_front();
  return answer;
}

std::vector<std::filesystem::path> TestDialogAnswers::take_open() {
  if (opens.empty()) return {};
  std::vector<std::filesystem::path> answer = std::move(opens.front());
  opens.pop_front();
  return answer;
}

bool TestDialogAnswers::take_confirm() {
  if (confirms.empty()) return false;
  const bool answer = confirms.front();
  confirms.pop_front();
  return answer;
}

void answer_test_confirmations(WebKitWebView* view, TestDialogAnswers& answers) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &answers);
}

std::expected<TestDialogAnswers*, std::string> install_test_start(WebKitUserContentManager* manager,
                                                                  WindowApp& app,
                                                                  const TestStart& test) {
  std::ifstream in(test.script, std::ios::binary);
  std::string script(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof())
    return std::unexpected("Cannot read the test script " + test.script.string() + ".");
  if (script.empty())
    return std::unexpected("Cannot read the test script " + test.script.string() + ".");
  // Kept for the life of the process, as the window is.
  auto* channel = new TestChannel{&app, test.screenshot.string()};
  webkit_user_content_manager_register_script_message_handler(manager, "lumivaneTest");
  g_signal_connect(manager, "script-message-received::lumivaneTest", G_CALLBACK(on_test_message),
                   channel);
  const std::string page = std::string(kPageOrigin) + "/*";
  const char* allowed[] = {page.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  return &channel->answers;
}

}  // namespace lumivane::app::window
