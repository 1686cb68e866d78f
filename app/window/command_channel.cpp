#include "app/window/command_channel.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/top/dispatcher.h"
#include "app/window/main_loop.h"
#include "app/window/page_message.h"
#include "app/window/test_faults.h"
#include "app/window/window_app.h"
#include "app/window/window_config.h"
#include "protocol/json/json.h"

namespace lumivane::app::window {

namespace {

// Every call is taken at once, with no value, and its answer goes to the page later as a
// script call of the bridge, the way events go. WebKit reads a reply's value through its own
// shared script context, which it drops after some seconds unused; a reply held open past
// that (a file dialog left open, a long command) was read through a new context while its
// value lived in the old one, and the engine crashed. Answering at once keeps every value
// within the context it came in.
void take_call(WebKitScriptMessageReply* reply, JSCValue* message) {
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
}

// A call that cannot be read has no id to answer by: it is answered at once, in its own
// context.
void refuse_call(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& why) {
  const std::string text = page_reply_text({false, json::to_json(why)});
  // JSON text holds no NUL: every control character in it is escaped.
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Calls `function` of the bridge with two text arguments, passed as values, never as
// script text. `done`, when given, hears the call's end with `data`.
void call_bridge(WebKitWebView* view, std::string_view function, const char* first_name,
                 const std::string& first, const char* second_name, const std::string& second,
                 GAsyncReadyCallback done = nullptr, gpointer data = nullptr) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, first_name, "s", first.c_str());
  g_variant_dict_insert(&arguments, second_name, "s", second.c_str());
  const std::string body = std::string(function) + "(" + first_name + ", " + second_name + ");";
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
      kBridgeWorld, nullptr, nullptr, done, data);
}

// Main thread. The bridge of the page load that made the call knows its id; a later load's
// bridge does not, and leaves the answer.
void send_reply_to_page(WindowApp& app, const std::string& call_id, const CommandReply& reply) {
  WebKitWebView* view = app.web_view();
  if (view == nullptr || !app.showing_page()) return;
  call_bridge(view, "lumivaneReply", "call", call_id, "reply", page_reply_text(reply));
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
  auto& app = *static_cast<WindowApp*>(data);
  // No answer at all for a view that has left the app's page: whoever speaks there is
  // not the page.
  if (!app.showing_page() || !jsc_value_is_string(message)) return TRUE;
  char* text = jsc_value_to_string(message);
  auto page_call = read_page_message(text);
  g_free(text);
  if (!page_call) {
    refuse_call(reply, message, page_call.error());
    return TRUE;
  }
  take_call(reply, message);
  CommandCall& call = page_call->call;
  call.reply = [&app, id = std::move(page_call->id)](CommandReply answer) {
    post_to_main_loop(
        [&app, id, answer = std::move(answer)] { send_reply_to_page(app, id, answer); });
  };
  // Taken in at once, by the dispatcher's rule: a call once the end has begun is answered
  // so.
  if (!admit_call(app, call)) return TRUE;
  if (const TestFaults* faults = app.test_faults(); faults != nullptr && faults->apply(call))
    return TRUE;
  dispatch_or_reject(app, call);
  return TRUE;
}

void on_event_sent(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DeliveryAnswer> answer(static_cast<DeliveryAnswer*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    g_object_unref(value);
  }
  std::optional<std::string> failure;
  if (error != nullptr) {
    failure = error->message;
    g_error_free(error);
  }
  (*answer)(std::move(failure));
}

// The bridge's last line (after its "use strict"): the body socket's address and token,
// which the bridge gives to the page when asked, or null.
std::string body_socket_line(const BodySocket* socket) {
  if (socket == nullptr) return "const bodySocket = null;\n";
  return "const bodySocket = {\"address\": " + json::to_json(socket->address()) +
         ", \"token\": " + json::to_json(socket->token()) + "};\n";
}

}  // namespace

void install_command_channel(WebKitUserContentManager* manager, WindowApp& app) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc",
                                                                         kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_call), &app);
  const std::string page = std::string(kPageOrigin) + "/*";
  const char* allowed[] = {page.c_str(), nullptr};
  const std::string script = app.context().bridge_script + body_socket_line(app.body_socket());
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);
}

void send_event_to_page(WindowApp& app, const events::Event& event, DeliveryAnswer answer) {
  WebKitWebView* view = app.web_view();
  if (view == nullptr || !app.showing_page()) {
    if (answer) answer("the window shows no page");
    return;
  }
  call_bridge(view, "lumivaneEvent", "name", event.name, "payload", event.payload,
              answer ? on_event_sent : nullptr,
              answer ? new DeliveryAnswer(std::move(answer)) : nullptr);
}

}  // namespace lumivane::app::window
