#pragma once

// Files dropped on the window from a file manager. WebKit hides the paths of dropped
// files from the page, so the window takes such a drop itself, before WebKit does, and
// hands the page the paths as the "files-dropped" event (a list of texts, as the open
// dialog answers them); the page imports them as it imports its own drops. A drop
// without local files goes on to WebKit and the page.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace lumivane::app::window {

class WindowApp;

// The local files of a text/uri-list ("file:///a%20b" is "/a b", byte for byte, UTF-8
// or not); comments, other schemes and files of other hosts are skipped.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text);

// Takes the drops of local files on `view` for the page of `app`.
void accept_file_drops(WebKitWebView* view, WindowApp& app);

}  // namespace lumivane::app::window
