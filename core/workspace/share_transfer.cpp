/*
 * Exports chosen studies as an encrypted share file and imports such a file into the library.
 * Export builds the archive in memory, seals it, and replaces the target through a partial file;
 * import decrypts the whole file in memory and passes the archive to restore_archive. Each step's
 * error text ends the operation and goes back to the caller.
 */
#include "core/workspace/share_transfer.h"

#include <unistd.h>

#include <cerrno>

#include "core/archive/zip_source.h"
#include "core/files/file_io.h"
#include "core/workspace/archive_limits.h"
#include "core/workspace/share_file.h"
#include "core/workspace/workspace_restore.h"

namespace lumivane::core::workspace {

std::expected<SharedArchive, std::string> export_share_file(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::filesystem::path& target, const std::optional<std::vector<std::string>>& studies) {
  auto prepared = prepare_workspace_archive(library, resources, studies);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Declared outside the block so the unencrypted archive is released before the file is written,
  // while the sealed bytes live on.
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

  auto part = create_part_file(target);
  if (!part) return std::unexpected(std::move(part.error()));
  core::files::UniqueFd fd(part->first);
  int error = core::files::write_all(fd.get(), sealed->file);
  // Flushed before the rename, so the target's name does not come to point at data not yet on
  // disk. The first error is the one kept.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // The close sits in the initialiser so that it runs even after an earlier failure.
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == 0 && ::rename(part->second.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(part->second.c_str());
    return std::unexpected(core::files::storage_error_text(error));
  }
  // A bare file name has an empty parent path, which stands for the current folder. The folder is
  // synced because the rename is recorded there.
  std::filesystem::path folder = target.parent_path();
  core::files::sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return SharedArchive{{prepared->records.size(), prepared->studies}, std::move(sealed->key)};
}

std::expected<lumivane::dicom::ImportResult, std::string> import_share_file(
    core::library::StudyLibrary& library, const std::filesystem::path& path, std::string_view key,
    std::mutex& workspace_writes) {
  core::files::ByteBuffer file;  // read as it is, not copied into a vector after
  if (const int e = core::files::read_regular_file(path, true, file)) {
    return std::unexpected(core::files::storage_error_text(e));
  }
  auto opened = open_share_file(file, key);
  if (!opened) return std::unexpected(std::move(opened.error()));
  file = core::files::ByteBuffer();  // the sealed bytes are not needed again
  if (opened->size() > kMaxArchiveBytes) {
    return std::unexpected(std::string(kArchiveTooLarge));
  }
  // Reads from `opened`, which therefore has to stay alive until the restore returns.
  const core::archive::MemoryZipSource source(*opened);
  return restore_archive(library, source, workspace_writes);
}

}  // namespace lumivane::core::workspace
