#include "app/window/file_drop.h"

#include <string>

#include "app/commands/chosen_paths.h"
#include "app/window/command_channel.h"
#include "app/window/window_app.h"
#include "protocol/events/table.h"

namespace lumivane::app::window {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// One drag at a time: its uri list as it arrived while it moved over the view, and
// whether its drop waits for that list.
struct DropState {
  WindowApp* app;
  GdkDragContext* context = nullptr;
  std::vector<std::filesystem::path> paths;
  bool drop_waiting = false;
};

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return true;
  }
  return false;
}

void deliver(DropState& drop) {
  // A callback comes in through the door as a command does; once the program is ending
  // the paths are only shown.
  const Admission admitted = drop.app->admit();
  AppState* state = admitted ? admitted->state : nullptr;
  std::vector<std::string> shown =
      state != nullptr ? state->chosen_paths->offer(drop.paths) : ChosenPaths().offer(drop.paths);
  send_event_to_page(*drop.app, events::make_event(events::kFilesDropped, shown));
  drop.paths.clear();
  drop.context = nullptr;
}

void on_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                      guint, guint time, gpointer user) {
  auto& drop = *static_cast<DropState*>(user);
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget)) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  drop.context = context;
  drop.paths = bytes != nullptr && length > 0
                   ? paths_from_uri_list(
                         {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)})
                   : std::vector<std::filesystem::path>{};
  if (!drop.drop_waiting) return;  // WebKit asked while the drag moved; the drop decides
  drop.drop_waiting = false;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  const bool files = !drop.paths.empty();
  gtk_drag_finish(context, files, FALSE, time);
  if (files) deliver(drop);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer user) {
  auto& drop = *static_cast<DropState*>(user);
  if (drop.context == context && !drop.paths.empty()) {
    g_signal_stop_emission_by_name(view, "drag-drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    deliver(drop);
    return TRUE;
  }
  if (drop.context == context || !offers_uri_list(context)) return FALSE;  // WebKit's drop
  // The list has not come yet: ask for it, and take the drop when it comes.
  g_signal_stop_emission_by_name(view, "drag-drop");
  drop.drop_waiting = true;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

}  // namespace

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text) {
  std::vector<std::filesystem::path> paths;
  const std::string list(text);
  gchar** uris = g_uri_list_extract_uris(list.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* host = nullptr;
    // GLib refuses what is not file: and unescapes the rest to the file name's bytes.
    gchar* name = g_filename_from_uri(*uri, &host, nullptr);
    if (name != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0)) {
      paths.emplace_back(name);
    }
    g_free(name);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

void accept_file_drops(WebKitWebView* view, WindowApp& app) {
  // Kept for the life of the process, as the window is.
  auto* drop = new DropState{&app};
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drop);
}

}  // namespace lumivane::app::window
