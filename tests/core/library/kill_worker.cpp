// The other half of the kill tests in store_sweep_test.cpp: works until it is killed.
//   kill_worker <data directory> <folder of images>
//     imports the images into the library and removes its studies again, over and over;
//   kill_worker studies <data directory> <folder of folders>
//     imports each folder in turn (one import each), then removes every study, over and over;
//   kill_worker export <data directory> <target file>
//     writes the target over and over, in turn as an unnamed file linked into place and
//     through a recorded partial file beside it (kExportBytes of kExportByte each time).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/placed_file.h"
#include "core/library/import.h"
#include "core/library/import_gather.h"
#include "core/library/study_library.h"
#include "tests/core/library/kill_export.h"

namespace {

using namespace lumivane;

int import_and_remove(const std::filesystem::path& data, const std::filesystem::path& folder) {
  using namespace lumivane::core::library;
  auto library = open_library(data);
  if (!library) return 1;
  const std::atomic<bool> stop = false;
  const std::filesystem::path images[] = {folder};
  for (;;) {
    auto files = collect_import_paths(images, stop);
    if (!files) return 1;
    if (!import_selection(**library, std::move(*files), std::nullopt, stop, {})) return 1;
    for (const auto& study : snapshot_studies(**library)) {
      if (!delete_study(**library, study.id)) return 1;
    }
  }
}

int import_each_then_remove(const std::filesystem::path& data,
                            const std::filesystem::path& folders) {
  using namespace lumivane::core::library;
  auto library = open_library(data);
  if (!library) return 1;
  std::vector<std::filesystem::path> each;
  for (const auto& entry : std::filesystem::directory_iterator(folders)) each.push_back(entry);
  std::sort(each.begin(), each.end());
  const std::atomic<bool> stop = false;
  for (;;) {
    for (const std::filesystem::path& folder : each) {
      auto files = collect_import_paths(std::vector<std::filesystem::path>{folder}, stop);
      if (!files) return 1;
      if (!import_selection(**library, std::move(*files), std::nullopt, stop, {})) return 1;
    }
    for (const auto& study : snapshot_studies(**library)) {
      if (!delete_study(**library, study.id)) return 1;
    }
  }
}

int export_again_and_again(const std::filesystem::path& data, const std::filesystem::path& target) {
  auto library = core::library::open_library(data);  // sweeps what the last kill left
  if (!library) return 1;
  (*library)->wait_for_store_sweep();
  const std::vector<std::uint8_t> piece(64 * 1024, testing::kExportByte);
  for (bool unnamed = true;; unnamed = !unnamed) {
    auto written = core::files::write_into_place(
        target, data / core::files::kPartRecordsFolder,
        [&](int fd) -> std::expected<void, std::string> {
          for (std::size_t done = 0; done < testing::kExportBytes; done += piece.size()) {
            if (const int e = core::files::write_all(fd, piece)) {
              return std::unexpected(core::files::storage_error_text(e));
            }
          }
          return {};
        },
        unnamed);
    if (!written) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "export") == 0) {
    return export_again_and_again(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "studies") == 0) {
    return import_each_then_remove(argv[2], argv[3]);
  }
  if (argc != 3) return 2;
  return import_and_remove(argv[1], argv[2]);
}
