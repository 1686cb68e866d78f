// Hand-run probe, not built by CI: a bare WebKitGTK window whose page makes N calls through a
// script message handler with reply; the window holds each reply and the context of its message,
// as the command channel does, for HOLD_MS, then answers each with a string of SIZE bytes made in
// that held context. The page checks every answer and starts the next round.
//
// With HOLD_MS under 10 s every round's messages come in the same context. Held past the
// engine's 10 s idle time for its own context, the next round's messages come in a new one
// ("new" while the last is still held), and the answers, made in the held context, are read by
// the engine with its new one. With 50 calls of 100 KB or 1 MB held 12 s the window died in
// webkit_script_message_reply_return_value, in the engine's allocator ("pas panic:
// deallocation did fail"); held 3 s, the same calls ran 6 rounds.
//
//   gcc -O1 -g -o /tmp/held_reply tests/ui/probes/held_reply.c $(pkg-config --cflags --libs webkit2gtk-4.1)
//   DISPLAY=:91 /tmp/held_reply HOLD_MS SIZE N ROUNDS [TICK_MS [LATE]]   (exit 0: all rounds answered)
// TICK_MS > 0: the page also sends a call every TICK_MS that is answered at once, which keeps
// the engine's context in use. LATE = 1 answers as the window's command channel does now:
// each call is taken at once with no value, and its answer goes to the page after the hold as
// a script call (webkit_web_view_call_async_javascript_function), so no value outlives its
// context; held 12 s with 1 MB answers it ran every round.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

typedef struct {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  int call;
} Held;

static WebKitWebView* the_view;
static int late;

static GPtrArray* held;
static JSCContext* last_context;
static int rounds, hold_ms, size, per_round, max_rounds, tick_ms;

static gboolean answer_all(gpointer unused) {
  (void)unused;
  fprintf(stderr, "answering %u\n", held->len);
  char* text = malloc(size + 1);
  memset(text, 'x', size);
  text[size] = 0;
  for (guint i = 0; i < held->len; ++i) {
    Held* h = g_ptr_array_index(held, i);
    if (late) {
      GVariantDict arguments;
      g_variant_dict_init(&arguments, NULL);
      g_variant_dict_insert(&arguments, "call", "i", h->call);
      g_variant_dict_insert(&arguments, "text", "s", text);
      const char* body = "answer(call, text);";
      webkit_web_view_call_async_javascript_function(the_view, body, (gssize)strlen(body),
                                                     g_variant_dict_end(&arguments), NULL, NULL,
                                                     NULL, NULL, NULL);
    } else {
      JSCValue* value = jsc_value_new_string(h->context, text);
      webkit_script_message_reply_return_value(h->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(h->reply);
    }
    g_object_unref(h->context);
    g_free(h);
  }
  g_ptr_array_set_size(held, 0);
  free(text);
  return G_SOURCE_REMOVE;
}

static gboolean on_call(WebKitUserContentManager* manager, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer unused) {
  (void)manager;
  (void)unused;
  JSCContext* context = jsc_value_get_context(message);
  char* text = jsc_value_to_string(message);
  if (strcmp(text, "tick") == 0) {  // answered at once: keeps the engine's context in use
    g_free(text);
    return FALSE;
  }
  if (strncmp(text, "bad", 3) == 0) {
    fprintf(stderr, "page: %s\n", text);
    exit(3);
  }
  if (held->len == 0) {
    // The last round's context is still held here, so the same context means the same pointer.
    fprintf(stderr, "round %d: context %p %s\n", rounds, (void*)context,
            context == last_context ? "same" : "new");
    if (last_context) g_object_unref(last_context);
    last_context = g_object_ref(context);
  }
  Held* h = g_new0(Held, 1);
  h->context = g_object_ref(context);
  h->call = atoi(text + 5);  // "call N"
  if (late) {
    JSCValue* none = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
  } else {
    h->reply = webkit_script_message_reply_ref(reply);
  }
  g_free(text);
  g_ptr_array_add(held, h);
  if ((int)held->len == per_round) {
    if (++rounds > max_rounds) exit(0);
    g_timeout_add(hold_ms, answer_all, NULL);
  }
  return TRUE;
}

static void on_gone(WebKitWebView* view, int reason, gpointer unused) {
  (void)view;
  (void)unused;
  fprintf(stderr, "web process ended: %d\n", reason);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  hold_ms = argc > 1 ? atoi(argv[1]) : 11000;
  size = argc > 2 ? atoi(argv[2]) : 1000;
  per_round = argc > 3 ? atoi(argv[3]) : 20;
  max_rounds = argc > 4 ? atoi(argv[4]) : 5;
  tick_ms = argc > 5 ? atoi(argv[5]) : 0;
  late = argc > 6 ? atoi(argv[6]) : 0;
  held = g_ptr_array_new();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", NULL);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_call), NULL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  webkit_settings_set_enable_write_console_messages_to_stdout(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_gone), NULL);
  the_view = WEBKIT_WEB_VIEW(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  char page[2048];
  snprintf(page, sizeof page,
           "<script>const n=%d, size=%d, late=%d; const ipc=window.webkit.messageHandlers.ipc;"
           "const waiting=new Map(); function answer(call,text){ waiting.get(call)(text); waiting.delete(call); }"
           "function send(i){ const p=ipc.postMessage('call '+i); if(!late) return p;"
           " return p.then(()=>new Promise((resolve)=>waiting.set(i,resolve))); }"
           "async function round(){ const all=[]; for(let i=0;i<n;i++) all.push(send(i));"
           " let got; try { got=await Promise.all(all); } catch(e) { ipc.postMessage('bad reject: '+String(e)); return; }"
           " for(const g of got){ if(typeof g!=='string'||g.length!==size||g[0]!=='x'||g[size-1]!=='x')"
           " { ipc.postMessage('bad '+typeof g+' '+(g&&g.length)); return;} }"
           " console.log('round ok'); setTimeout(round,0);} round();"
           " if(%d>0) setInterval(()=>ipc.postMessage('tick'),%d);</script>",
           per_round, size, late, tick_ms, tick_ms);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
  gtk_main();
  return 0;
}
