#include "app/window/command_channel.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/top/dispatcher.h"
#include "app/window/main_loop.h"
#include "app/window/page_message.h"
#include "app/window/window_app.h"
#include "app/window/window_config.h"
#include "protocol/json/json.h"

namespace lumivane::app::window {

namespace {

// The reply of one call; WebKit's reply and the script context are kept until answered,
// and let go of on the main loop (see make_main_loop_shared).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread.
  void answer(const CommandReply& reply) {
    const std::string text = page_reply_text(reply);
    // JSON text holds no NUL: every control character in it is escaped.
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
  auto& app = *static_cast<WindowApp*>(data);
  auto pending = make_main_loop_shared<PendingReply>(reply, jsc_value_get_context(message));
  // No answer at all for a view that has left the app's page: whoever speaks there is
  // not the page.
  if (!app.showing_page() || !jsc_value_is_string(message)) return TRUE;
  char* text = jsc_value_to_string(message);
  auto call = read_page_message(text);
  g_free(text);
  if (!call) {
    pending->answer({false, json::to_json(call.error())});
    return TRUE;
  }
  call->reply = [pending](CommandReply answer) {
    post_to_main_loop([pending, answer = std::move(answer)] { pending->answer(answer); });
  };
  if (app.state() == nullptr) {
    call->reply({false, json::to_json(std::string("Lumivane is still starting."))});
    return TRUE;
  }
  dispatch_or_reject(app, *call);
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

}  // namespace

void install_command_channel(WebKitUserContentManager* manager, WindowApp& app) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc",
                                                                         kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_call), &app);
  const std::string page = std::string(kPageOrigin) + "/*";
  const char* allowed[] = {page.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      app.context().bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  // The name and the payload go in as values, never as script text.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event.name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", event.payload.c_str());
  constexpr std::string_view kBody = "lumivaneEvent(name, payload);";
  webkit_web_view_call_async_javascript_function(
      view, kBody.data(), static_cast<gssize>(kBody.size()), g_variant_dict_end(&arguments),
      kBridgeWorld, nullptr, nullptr, answer ? on_event_sent : nullptr,
      answer ? new DeliveryAnswer(std::move(answer)) : nullptr);
}

}  // namespace lumivane::app::window
