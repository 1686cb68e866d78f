/*
 * Turns a content hash into a path under the data directory and brings bytes to that path by one
 * of two routes. store_file handles a single file from start to finish. StagedFiles handles a
 * batch: stage_one claims a hash in hashes_, write_one puts the bytes at the final path or in a
 * part, and written_ remembers what must be undone until publish takes the entry out. Both routes
 * use is_stored to leave content that is already there. Errors travel as errno values and become
 * text where a function returns std::expected.
 */
#include "core/library/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "core/files/file_io.h"
#include "core/runtime/data_parallel_pool.h"
#include "protocol/dicom/instance.h"

namespace lumivane::core::library {

namespace {

std::unexpected<std::string> storage_error(int error) {
  return std::unexpected(core::files::storage_error_text(error));
}

// Makes `folder` (one level below an existing parent) when it is missing and, given
// `flush`, flushes the parent so that the new folder's name is on disk before files are
// put in it. Several threads may make the same folder at once.
int ensure_folder(const std::filesystem::path& folder, bool flush) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  // EEXIST counts as success, because another thread may have made the folder since the stat
  // above.
  if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  return flush ? core::files::sync_folder(folder.parent_path()) : 0;
}

// Makes the two folders above a stored file.
int ensure_folders(const std::filesystem::path& path, bool flush) {
  const std::filesystem::path folder = path.parent_path();
  // The outer folder comes first, since mkdir makes one level only: for <root>/dicom/ab/ab12...
  // this makes "dicom", then "ab". The root itself must exist.
  if (const int e = ensure_folder(folder.parent_path(), flush)) return e;
  return ensure_folder(folder, flush);
}

std::filesystem::path part_of(const std::filesystem::path& path) {
  std::filesystem::path part = path;
  part += ".part";
  return part;
}

}  // namespace

std::optional<std::filesystem::path> stored_file_path(const std::filesystem::path& root,
                                                      std::string_view hash) {
  // This check must come before substr, which throws when its start lies past the end of the text.
  if (!lumivane::dicom::is_content_hash(hash)) return std::nullopt;
  return root / "dicom" / hash.substr(0, 2) / hash;
}

bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size) {
  const auto path = stored_file_path(root, hash);
  struct stat st;
  // lstat looks at a link itself, so a link fails S_ISREG whatever it points to. Only type and
  // length are compared; the content is not read.
  return path && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

std::expected<void, std::string> store_file(const std::filesystem::path& root,
                                            std::string_view hash,
                                            std::span<const std::uint8_t> bytes) {
  const auto path = stored_file_path(root, hash);
  if (!path) return std::unexpected("Storage error: the file name is not a content hash.");

  if (is_stored(root, hash, bytes.size())) return {};

  if (const int e = ensure_folders(*path, true)) return storage_error(e);
  if (const int e = core::files::replace_file(*path, part_of(*path), bytes, 0644)) {
    return storage_error(e);
  }
  return {};
}

int StagedFiles::write_one(const std::filesystem::path& path, const FileToStore& file,
                           Written& written, bool& wrote) const {
  if (!file.recorded) {
    int e = core::files::create_file(path, file.bytes, 0644);
    if (e == ENOENT) {  // its folders are made on first use
      e = ensure_folders(path, false);
      if (e == 0) e = core::files::create_file(path, file.bytes, 0644);
    }
    if (e == 0) {
      written = {path, false};
      wrote = true;
    }
    // Success ends here too. Only EEXIST goes on, to find out whether what lies at the path can be
    // kept.
    if (e != EEXIST) return e;
  }
  // `wrote` stays false, so the file never enters written_ and neither unstage nor discard can
  // delete it.
  if (is_stored(root_, file.hash, file.bytes.size())) return 0;  // this content is there
  if (const int e = ensure_folders(path, false)) return e;
  const int e = core::files::write_file(part_of(path), file.bytes, 0644, false);
  if (e == 0) {
    written = {path, true};
    wrote = true;
  }
  return e;
}

int StagedFiles::stage_one(const FileToStore& file) {
  const auto path = stored_file_path(root_, file.hash);
  if (!path) return EINVAL;
  {
    std::lock_guard lock(mutex_);
    // The hash is claimed before the write, and the lock is released during it, so different
    // hashes are written in parallel. A second caller with the same hash gets 0 at once, perhaps
    // while the first is still writing.
    if (!hashes_.emplace(file.hash).second) return 0;
  }
  Written written;
  bool wrote = false;
  int e = 0;
  // A path that cannot be allocated fails like any other write.
  try {
    e = write_one(*path, file, written, wrote);
  } catch (const std::bad_alloc&) {
    e = ENOMEM;
  }
  std::lock_guard lock(mutex_);
  if (e != 0) {
    // Giving up the claim lets a later call try this hash again.
    hashes_.erase(std::string(file.hash));
  } else if (wrote) {
    written_.emplace(std::string(file.hash), std::move(written));
  }
  return e;
}

std::expected<void, std::string> StagedFiles::stage(std::span<const FileToStore> files) {
  // Noted before the pool starts, so that a failure undoes only this call's hashes and not those
  // staged earlier.
  std::vector<std::string_view> fresh;  // the hashes this call stages
  for (const FileToStore& file : files) {
    if (!stored_file_path(root_, file.hash)) {
      return std::unexpected("Storage error: the file name is not a content hash.");
    }
    if (!hashes_.contains(std::string(file.hash))) fresh.push_back(file.hash);
  }
  // One slot for each file lets the pool's threads record results without a lock.
  std::vector<int> errors(files.size(), 0);
  core::runtime::DataParallelPool::shared().parallel_for(
      files.size(), [&](std::size_t i) { errors[i] = stage_one(files[i]); });
  for (const int e : errors) {
    if (e == 0) continue;
    // Every fresh hash goes, including those written successfully. The error reported is the first
    // in the order of `files`: {0, ENOSPC, EIO} gives ENOSPC.
    for (const std::string_view hash : fresh) unstage(hash);
    return storage_error(e);
  }
  return {};
}

void StagedFiles::unstage(std::string_view hash) {
  std::lock_guard lock(mutex_);
  const std::string key(hash);
  // A hash already published has no entry here, so its file stays and only the claim is dropped.
  if (const auto it = written_.find(key); it != written_.end()) {
    const Written& written = it->second;
    ::unlink((written.part ? part_of(written.path) : written.path).c_str());
    written_.erase(it);
  }
  hashes_.erase(key);
}

std::expected<void, std::string> StagedFiles::publish() {
  if (written_.empty()) return {};
  // The store's own folder names the file system to flush, wherever that folder lives.
  const std::filesystem::path store = root_ / "dicom";
  // A failure here leaves written_ untouched, so discard can still remove everything.
  if (const int e = core::files::sync_file_system(store)) return storage_error(e);
  // What replaces another file is put in place only now that it is on disk.
  int first_error = 0;
  bool any_renamed = false;
  // Each entry is erased once handled, which keeps discard from deleting a published file.
  for (auto it = written_.begin(); it != written_.end(); it = written_.erase(it)) {
    const Written& written = it->second;
    if (!written.part) {
      published_.push_back(written.path);
      continue;
    }
    const std::filesystem::path part = part_of(written.path);
    if (::rename(part.c_str(), written.path.c_str()) == 0) {
      any_renamed = true;
    } else {
      // One failed rename does not stop the others; the first errno is kept for the answer.
      if (first_error == 0) first_error = errno;
      ::unlink(part.c_str());
    }
  }
  // Files written in place were covered by the first flush, so only renames need a second.
  const int e = any_renamed ? core::files::sync_file_system(store) : 0;
  if (first_error != 0) return storage_error(first_error);
  if (e != 0) return storage_error(e);
  return {};
}

void StagedFiles::withdraw_published() {
  std::lock_guard lock(mutex_);
  for (const std::filesystem::path& path : published_) ::unlink(path.c_str());
  published_.clear();
}

void StagedFiles::discard() {
  std::lock_guard lock(mutex_);
  for (const auto& [hash, written] : written_) {
    ::unlink((written.part ? part_of(written.path) : written.path).c_str());
  }
  written_.clear();
}

std::expected<core::files::ByteBuffer, std::string> read_stored_file(
    const std::filesystem::path& path) {
  core::files::ByteBuffer bytes;
  if (const int e = core::files::read_regular_file(path, /*follow_links=*/false, bytes)) {
    return storage_error(e);
  }
  return bytes;
}

}  // namespace lumivane::core::library
