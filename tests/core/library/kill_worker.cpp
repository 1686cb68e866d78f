// Imports a folder of images into a library and removes its studies again, over and
// over, until it is killed: the other half of the kill test in store_sweep_test.cpp.
//   kill_worker <data directory> <folder of images>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/library/import.h"
#include "core/library/import_gather.h"
#include "core/library/study_library.h"

int main(int argc, char** argv) {
  using namespace lumivane::library;
  if (argc != 3) return 2;
  auto library = open_library(argv[1]);
  if (!library) return 1;
  const std::atomic<bool> stop = false;
  const std::filesystem::path images[] = {argv[2]};
  for (;;) {
    auto files = collect_import_paths(images, stop);
    if (!files) return 1;
    if (!import_selection(**library, std::move(*files), std::nullopt, stop, {})) return 1;
    for (const auto& study : snapshot_studies(**library)) {
      if (!delete_study(**library, study.id)) return 1;
    }
  }
}
