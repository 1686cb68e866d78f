#include "core/files/private_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace lumivane::core::files {

int make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (const int e = make_private_folders(folder.parent_path())) return e;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  // mkdir's mode passes through the umask; set it outright so a lax umask cannot widen it
  // and a strict one cannot leave the owner locked out.
  if (::chmod(folder.c_str(), 0700) != 0) return errno;
  return 0;
}

}  // namespace lumivane::core::files
