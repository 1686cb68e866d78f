#pragma once

// The desktop's services behind the application handle: native dialogs, the opener and
// the clipboard. Main thread only; each returns at once and answers when the user is done.

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "app/base/app_handle.h"
#include "app/window/dialog_folders.h"

namespace lumivane::app::window {

// File choosers through GtkFileChooserNative (the desktop portal where there is one),
// modal to `parent`, opened where `folders` says for the request's kind and noted there
// when the user chooses. Only local files count: a chosen address without a local path
// is left out. `folders` must outlive the dialog.
void show_open_dialog(GtkWindow* parent, DialogFolders& folders, OpenDialogRequest request,
                      OpenDialogAnswer answer);
void show_save_dialog(GtkWindow* parent, DialogFolders& folders, SaveDialogRequest request,
                      SaveDialogAnswer answer);
void show_message_dialog(GtkWindow* parent, MessageDialogRequest request,
                         MessageDialogAnswer answer);

// Offers the text, and the HTML form when given, on the clipboard; false when GTK
// refuses it.
bool put_on_clipboard(ClipboardContent content);

// Opens an http or https address in the default browser through GIO, the address passed
// as an argument and never through a shell; anything else is refused. A failure is
// written as one line on standard error.
void open_in_browser(GtkWindow* parent, const std::string& url);

// Shows the file selected in its folder, through the file manager's D-Bus interface
// (org.freedesktop.FileManager1); without one, opens the folder itself.
void reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace lumivane::app::window
