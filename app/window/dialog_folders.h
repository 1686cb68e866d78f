#pragma once

// Where a file dialog opens: in the folder that the last dialog of its kind was left in,
// while that folder is still there, else in the home folder. Left to itself, GTK's
// chooser opens on its "Recent" view, empty on a new account and never where a study
// lies. The folders are kept for the life of the process: no setting holds them over
// restarts. Main thread only, as the dialogs are.

#include <array>
#include <filesystem>
#include <vector>

#include "app/base/app_handle.h"

namespace lumivane::app::window {

class DialogFolders {
 public:
  // `home` is the user's home folder (may be empty, or gone).
  explicit DialogFolders(std::filesystem::path home);

  // The folder a dialog of `kind` opens in; empty when neither the remembered folder nor
  // the home folder is a folder now, and the chooser picks its own.
  std::filesystem::path start(DialogKind kind) const;

  // Notes where a dialog of `kind` was left when the user chose `chosen`: `shown`, the
  // folder it showed, when the chooser tells it, else the folder of the first chosen
  // path. Nothing chosen (a cancelled dialog) changes nothing.
  void remember(DialogKind kind, const std::filesystem::path& shown,
                const std::vector<std::filesystem::path>& chosen);

 private:
  std::filesystem::path home_;
  std::array<std::filesystem::path, kDialogKinds> last_;
};

}  // namespace lumivane::app::window
