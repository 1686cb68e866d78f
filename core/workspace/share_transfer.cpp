#include "core/workspace/share_transfer.h"

#include <unistd.h>

#include <cerrno>

#include "core/archive/zip_source.h"
#include "core/files/file_io.h"
#include "core/files/placed_file.h"
#include "core/workspace/archive_limits.h"
#include "core/workspace/share_file.h"
#include "core/workspace/workspace_restore.h"

namespace lumivane::core::workspace {

std::expected<SharedArchive, std::string> export_share_file(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::filesystem::path& target, const std::optional<std::vector<std::string>>& studies) {
  auto prepared = prepare_workspace_archive(library, resources, studies);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  std::optional<SealedShare> sealed;
  {
    core::archive::MemoryZipOutput memory;
    if (auto written = write_workspace_archive(library, *prepared, memory); !written) {
      return std::unexpected(std::move(written.error()));
    }
    auto encrypted = encrypt_share_file(memory.bytes());
    if (!encrypted) return std::unexpected(std::move(encrypted.error()));
    sealed = std::move(*encrypted);
  }

  // A kill leaves nothing beside the user's file: see placed_file.h.
  auto written = core::files::write_into_place(
      target, library.root() / core::files::kPartRecordsFolder,
      [&](int fd) -> std::expected<void, std::string> {
        int error = core::files::write_all(fd, sealed->file);
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        if (error != 0) return std::unexpected(core::files::storage_error_text(error));
        return {};
      });
  if (!written) return std::unexpected(std::move(written.error()));
  return SharedArchive{{prepared->records.size(), prepared->studies}, std::move(sealed->key)};
}

std::expected<lumivane::dicom::ImportResult, std::string> import_share_file(
    core::library::StudyLibrary& library, const std::filesystem::path& path, std::string_view key,
    std::mutex& workspace_writes) {
  // Read where it lies: the header first, then one chunk at a time.
  auto sealed = core::archive::FileZipSource::open(path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto opened = OpenedShare::open(*sealed, key);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if ((*opened)->size() > kMaxArchiveBytes) {
    return std::unexpected(std::string(kArchiveTooLarge));
  }
  return restore_archive(library, **opened, workspace_writes);
}

}  // namespace lumivane::core::workspace
