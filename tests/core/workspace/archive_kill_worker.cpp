// The other half of the kill tests in archive_kill_test.cpp: writes the workspace archive
// of the library in <data directory> to <target>, over and over, until it is killed.
//   archive_kill_worker backup <data directory> <target>
//   archive_kill_worker share <data directory> <target>

#include <cstring>
#include <filesystem>

#include "core/library/study_library.h"
#include "core/workspace/share_transfer.h"
#include "core/workspace/workspace_archive.h"

int main(int argc, char** argv) {
  using namespace lumivane;
  if (argc != 4) return 2;
  const bool share = std::strcmp(argv[1], "share") == 0;
  if (!share && std::strcmp(argv[1], "backup") != 0) return 2;
  const std::filesystem::path target = argv[3];
  auto library = core::library::open_library(argv[2]);  // sweeps what the last kill left
  if (!library) return 1;
  (*library)->wait_for_store_sweep();
  const core::library::ResourceDirs resources;
  for (;;) {
    const bool written =
        share
            ? core::workspace::export_share_file(**library, resources, target, std::nullopt)
                  .has_value()
            : core::workspace::backup_workspace_archive(**library, resources, target, std::nullopt)
                  .has_value();
    if (!written) return 1;
  }
}
