/*
 * Hands web addresses to the default browser and shows files in the file manager over D-Bus. The
 * reveal is a chain of two callbacks that pass one heap-allocated path along, and a failure in
 * either ends in opening the parent folder.
 */
#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/window/desktop_services.h"
#include "app/window/navigation_policy.h"

namespace lumivane::app::window {

namespace {

void open_folder_of(const std::filesystem::path& path) {
  const std::string folder = path.parent_path().string();
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "Could not show the folder: %s\n", error->message);
    g_error_free(error);
  }
  g_free(uri);
}

}  // namespace

void open_in_browser(GtkWindow* parent, const std::string& url) {
  // The first test limits the scheme and the characters, the second parses the whole address. One
  // that fails either is dropped without a message.
  if (!is_browser_url(url) || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(parent, url.c_str(), GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "Could not open the browser: %s\n", error->message);
    g_error_free(error);
  }
}

void reveal_in_file_manager(const std::filesystem::path& path) {
  // Both steps are asynchronous, so that a slow or absent session bus never holds up
  // the main loop; either failing falls back to opening the folder.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back the path allocated for g_bus_get, so the early return below frees it; on the
        // normal way, release() passes it to the second callback, which frees it in turn.
        std::unique_ptr<std::filesystem::path> revealed(static_cast<std::filesystem::path*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        char* uri = g_filename_to_uri(revealed->string().c_str(), nullptr, nullptr);
        // g_free accepts null but g_object_unref does not, so only the bus needs a test before it
        // is let go.
        if (bus == nullptr || uri == nullptr) {
          if (bus != nullptr) g_object_unref(bus);
          g_free(uri);
          return open_folder_of(*revealed);
        }
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        // The call takes over the floating variant, and g_variant_new has already used up the
        // builder, so neither is freed here. No answer within 5000 ms counts as an error and opens
        // the folder instead.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* connection, GAsyncResult* shown, gpointer folder) {
              std::unique_ptr<std::filesystem::path> file(
                  static_cast<std::filesystem::path*>(folder));
              GError* error = nullptr;
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), shown, &error);
              if (reply != nullptr) return g_variant_unref(reply);
              g_error_free(error);
              open_folder_of(*file);
            },
            revealed.release());
        // The pending call holds its own reference to the connection, so this one can go before
        // the answer comes.
        g_object_unref(bus);
      },
      new std::filesystem::path(path));
}

}  // namespace lumivane::app::window
