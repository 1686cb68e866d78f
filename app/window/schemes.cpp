/*
 * Answers the web view's requests for the app's two schemes. Page files are looked up and answered
 * at once on the main loop. Image requests are checked, passed to handle_scheme_request and
 * answered later by a task posted back to the main loop. Both build their responses in finish,
 * while a refused image request ends in an error instead. The body socket is a second way into the
 * same handle_scheme_request.
 */
#include "app/window/schemes.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/scheme/request_pools.h"
#include "app/scheme/scheme_response.h"
#include "app/window/main_loop.h"
#include "app/window/navigation_policy.h"
#include "app/window/window_app.h"
#include "app/window/window_config.h"
#include "protocol/text/scheme_uri.h"

namespace lumivane::app::window {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Borrows `request` and `body`: the stream holds its own reference to the bytes, so the caller
// still drops its own afterwards. The announced length is read from the same bytes, so the two
// cannot disagree.
void finish(WebKitURISchemeRequest* request, std::uint16_t status, const std::string& content_type,
            const Headers& headers, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // Appending keeps repeated names as separate fields, where replacing would leave only the last
    // one.
    soup_message_headers_append(fields, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes `fields`
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The body with its share of the decode budget, both given back when WebKit frees it.
GBytes* bytes_of(SchemeResponse& response) {
  struct Held {
    core::files::ByteBuffer body;
    core::runtime::MemoryReservation reservation;
  };
  // Moving to the heap comes first, so that the data pointer taken below is that of the body at
  // its final place. Only the body and the reservation leave `response`; its status, type and
  // headers can still be read.
  auto* held = new Held{std::move(response.body), std::move(response.held)};
  return g_bytes_new_with_free_func(
      held->body.data(), held->body.size(), [](gpointer data) { delete static_cast<Held*>(data); },
      held);
}

// Ends the request with an error rather than a status, so no response is built. The error is only
// lent to WebKit and is freed here.
void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                      "Only the Lumivane page may load this address.");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The page's files: a lookup in memory, quick enough for the main loop.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<const WindowApp*>(data);
  const PageFile* file = app.context().page.find(webkit_uri_scheme_request_get_path(request));
  if (file == nullptr) {
    // The 10 is the length of the text without its closing null. The bytes are not copied, which a
    // string literal allows.
    GBytes* body = g_bytes_new_static("Not found.", 10);
    finish(request, 404, std::string(kTextContentType), {}, body);
    g_bytes_unref(body);
    return;
  }
  // The file stays in memory for the life of the process.
  GBytes* body = g_bytes_new_static(file->bytes.data(), file->bytes.size());
  finish(request, 200, file->content_type,
         {{"Content-Type", file->content_type},
          {"Content-Security-Policy", std::string(kContentSecurityPolicy)}},
         body);
  g_bytes_unref(body);
}

void serve_image_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<WindowApp*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Both the view and its address can be null, the latter before anything is loaded, and either
  // case is refused below.
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  auto target = text::split_scheme_uri(webkit_uri_scheme_request_get_uri(request));
  // The page test is on the address the view is at, not on the one requested. Refusing comes
  // before the reference is taken, so there is nothing to release on this way out.
  if (view_uri == nullptr || !is_page_uri(view_uri) || !target) return refuse(request);
  // The answer comes after this handler has returned, so the request needs a reference of its own
  // until the posted task drops it. The responder must run exactly once: without a call the
  // reference leaks, and a second call would finish and release the request twice.
  g_object_ref(request);
  handle_scheme_request(app, std::move(*target), [request](SchemeResponse response) {
    // On a request thread: WebKit's objects are answered on the main loop only.
    post_to_main_loop([request, response = std::move(response)]() mutable {
      Headers headers;
      for (const auto& [name, value] : response.headers()) headers.emplace_back(name, value);
      GBytes* body = bytes_of(response);
      finish(request, response.status, response.content_type, headers, body);
      g_bytes_unref(body);
      g_object_unref(request);
    });
  });
}

}  // namespace

// The socket's handler keeps `app` by reference, so `app` must outlive the returned socket.
// Failing to start is not fatal: the caller gets null.
std::unique_ptr<BodySocket> start_body_socket(WindowApp& app) {
  auto socket = BodySocket::start(std::string(kPageOrigin),
                                  [&app](text::SchemeTarget target, SchemeResponder respond) {
                                    handle_scheme_request(app, std::move(target),
                                                          std::move(respond));
                                  });
  if (!socket) {
    std::fprintf(stderr, "%s\n", socket.error().c_str());
    return nullptr;
  }
  return std::move(*socket);
}

void register_schemes(WebKitWebContext* context, WindowApp& app) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so that the page is a secure context and its image fetches are not mixed
  // content; the image scheme answers cross-origin fetches with its own CORS header.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kImageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kImageScheme).c_str());
  // `app` is passed as a bare pointer with no destroy function, so WebKit never frees it. The
  // handlers cast it straight back to WindowApp, so exactly that type must be passed here.
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page_file,
                                         &app, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kImageScheme).c_str(),
                                         serve_image_request, &app, nullptr);
}

}  // namespace lumivane::app::window
