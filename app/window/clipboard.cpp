/*
 * Puts text on the desktop's clipboard, with an HTML form beside it when there is one. Plain text
 * is handed to GTK at once; with HTML, the content stays on the heap and `provide` renders it each
 * time a program asks for it, in the form that program wants.
 */
#include <memory>
#include <utility>

#include "app/window/desktop_services.h"

namespace lumivane::app::window {

namespace {

// The number registered with each target, which GTK passes back to `provide` as `target`.
enum Target : guint { kText = 0, kHtml = 1 };

void provide(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer data) {
  const auto& content = *static_cast<const ClipboardContent*>(data);
  if (target == kHtml && content.html) {
    gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(content.html->data()),
                           static_cast<gint>(content.html->size()));
  } else {
    // GTK converts the UTF-8 text to the encoding of the text target that was asked for.
    gtk_selection_data_set_text(selection, content.text.data(),
                                static_cast<gint>(content.text.size()));
  }
}

}  // namespace

bool put_on_clipboard(ClipboardContent content) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  if (!content.html) {
    gtk_clipboard_set_text(clipboard, content.text.data(), static_cast<gint>(content.text.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtml);
  // The text targets all carry `kText`, so one branch of `provide` serves every one.
  gtk_target_list_add_text_targets(list, kText);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // The clipboard owns the content from here: GTK hands it back to `clear` when another
  // program takes the clipboard over.
  auto* held = new ClipboardContent(std::move(content));
  const bool set = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count), provide,
      [](GtkClipboard*, gpointer data) { delete static_cast<ClipboardContent*>(data); }, held);
  gtk_target_table_free(targets, count);
  // When GTK refuses the targets it ignores the clear callback, so the content must be freed here.
  if (!set) {
    delete held;
    return false;
  }
  // Lets a clipboard manager keep the copy after the program ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

}  // namespace lumivane::app::window
