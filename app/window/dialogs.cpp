/*
 * Builds the native open, save and message dialogs and passes the user's choice to a callback.
 * Each function returns while its dialog is still up, so whatever the response needs is moved to
 * the heap and freed with the signal connection. The two file dialogs share one path: they start
 * in the folder remembered for their kind, run through `show_native`, and on a response collect
 * the chosen paths, note the folder and then answer. A cancel is answered too, with an empty
 * result.
 */
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window/desktop_services.h"

namespace lumivane::app::window {

namespace {

// The list and its file references belong to the caller, so both are freed here, including those
// of files that are left out for having no local path.
std::vector<std::filesystem::path> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    auto* file = static_cast<GFile*>(item->data);
    if (char* path = g_file_get_path(file)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// Without a usable start folder the chooser is left untouched and opens where it would by itself.
void open_in_start_folder(GtkFileChooser* chooser, const DialogFolders& folders, DialogKind kind) {
  const std::filesystem::path start = folders.start(kind);
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
}

// The folder the chooser showed when the user chose; empty when it does not say (a
// portal, or a search).
std::filesystem::path shown_folder(GtkFileChooser* chooser) {
  std::filesystem::path shown;
  if (char* folder = gtk_file_chooser_get_current_folder(chooser)) {
    shown = folder;
    g_free(folder);
  }
  return shown;
}

// "*." and the extension with each letter as a class of both cases ("*.[zZ][iI][pP]"):
// the chooser's patterns are case-sensitive, and a file named "SCAN.ZIP" must show.
std::string case_free_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    // Digits and other signs stand for themselves: "7z" gives "*.7[zZ]". Bytes outside ASCII take
    // this way too, so such letters still match in one case only.
    if (!lower && !upper) {
      pattern += c;
      continue;
    }
    // Brings the letter to lower case first, so that both cases can be derived from it: 'Z'
    // becomes 'z' here, and the pair is written as "[zZ]".
    const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    pattern += '[';
    pattern += l;
    pattern += static_cast<char>(l - 'a' + 'A');
    pattern += ']';
  }
  return pattern;
}

// Runs `on_response` with the dialog's answer once the user is done, then lets the
// dialog go. The dialog is ours until then: the native dialog holds no reference of its
// own while it shows.
template <class OnResponse>
void show_native(GtkFileChooserNative* dialog, OnResponse on_response) {
  // The handler must live on the heap, since this function returns before the user responds. The
  // connection owns it: the destroy notification given below deletes it when the signal is
  // disconnected.
  auto* handler = new OnResponse(std::move(on_response));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* respond = static_cast<OnResponse*>(data);
        (*respond)(GTK_FILE_CHOOSER(native), response == GTK_RESPONSE_ACCEPT);
        // Drops the reference that the creating function took. It comes after the handler's call,
        // because the handler still reads the chooser and is itself freed once the dialog goes.
        g_object_unref(native);
      }),
      handler, [](gpointer data, GClosure*) { delete static_cast<OnResponse*>(data); },
      GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, DialogFolders& folders, OpenDialogRequest request,
                      OpenDialogAnswer answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), parent,
      request.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Open", "_Cancel");
  // The request alone decides this, so the answer may hold several paths; they reach the caller in
  // the chooser's order.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!request.filter_extensions.empty()) {
    // The chooser owns the filter once it is added.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    // The patterns join one filter, so a file shows when it matches at least one of them.
    for (const std::string& extension : request.filter_extensions) {
      gtk_file_filter_add_pattern(filter, case_free_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  open_in_start_folder(GTK_FILE_CHOOSER(dialog), folders, request.kind);
  // Only the kind is copied from the request, which is gone by the time the user responds. The
  // lambda is mutable so that the stored `answer` can be called as a non-const object.
  show_native(dialog, [&folders, kind = request.kind, answer = std::move(answer)](
                          GtkFileChooser* chooser, bool accepted) mutable {
    std::vector<std::filesystem::path> paths;
    if (accepted) paths = chosen_paths(chooser);
    // Runs before `paths` is moved into the answer, as `remember` needs them. After a cancel they
    // are empty, and the remembered folder stays as it was.
    folders.remember(kind, shown_folder(chooser), paths);
    answer(std::move(paths));
  });
}

void show_save_dialog(GtkWindow* parent, DialogFolders& folders, SaveDialogRequest request,
                      SaveDialogAnswer answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  // GTK asks the user before it accepts the name of an existing file, so the callback hears only
  // of a confirmed choice.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  open_in_start_folder(GTK_FILE_CHOOSER(dialog), folders, request.kind);
  // A suggested name need not belong to an existing file: it only fills the name field, while the
  // folder comes from the call above.
  if (!request.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.suggested_name.c_str());
  }
  show_native(dialog, [&folders, kind = request.kind, answer = std::move(answer)](
                          GtkFileChooser* chooser, bool accepted) mutable {
    std::vector<std::filesystem::path> paths;
    if (accepted) paths = chosen_paths(chooser);
    folders.remember(kind, shown_folder(chooser), paths);
    // No path means a cancel, or a chosen place without a local path; the caller cannot tell the
    // two apart.
    answer(paths.empty() ? std::nullopt : std::optional(std::move(paths.front())));
  });
}

void show_message_dialog(GtkWindow* parent, MessageDialogRequest request,
                         MessageDialogAnswer answer) {
  // Any kind other than error and warning is shown as information.
  const GtkMessageType type = request.kind == MessageDialogRequest::Kind::error ? GTK_MESSAGE_ERROR
                              : request.kind == MessageDialogRequest::Kind::warning
                                  ? GTK_MESSAGE_WARNING
                                  : GTK_MESSAGE_INFO;
  // The texts go in as arguments of "%s", never as format strings of their own.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  // Owned by the signal connection, as in `show_native`, and deleted when the dialog is destroyed.
  auto* handler = new MessageDialogAnswer(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer data) {
        (*static_cast<MessageDialogAnswer*>(data))();
        // Closing the dialog by its window button also arrives as a response, so the answer is
        // given then as well. Destroying the dialog comes last, because it releases the answer
        // just called.
        gtk_widget_destroy(GTK_WIDGET(shown));
      }),
      handler, [](gpointer data, GClosure*) { delete static_cast<MessageDialogAnswer*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace lumivane::app::window
