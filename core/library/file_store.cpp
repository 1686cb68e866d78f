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
  if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  return flush ? core::files::sync_folder(folder.parent_path()) : 0;
}

// Makes the two folders above a stored file.
int ensure_folders(const std::filesystem::path& path, bool flush) {
  const std::filesystem::path folder = path.parent_path();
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
  if (!lumivane::dicom::is_content_hash(hash)) return std::nullopt;
  return root / "dicom" / hash.substr(0, 2) / hash;
}

bool is_stored(const std::filesystem::path& root, std::string_view hash, std::uint64_t size) {
  const auto path = stored_file_path(root, hash);
  struct stat st;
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

std::expected<void, std::string> StagedFiles::stage(std::span<const FileToStore> files) {
  struct Job {
    std::string_view hash;
    std::filesystem::path path;
    std::span<const std::uint8_t> bytes;
    int error = 0;
    bool written = false;
  };
  std::vector<Job> jobs;
  for (const FileToStore& file : files) {
    const auto path = stored_file_path(root_, file.hash);
    if (!path) return std::unexpected("Storage error: the file name is not a content hash.");
    if (hashes_.emplace(file.hash).second) jobs.push_back({file.hash, *path, file.bytes});
  }
  core::runtime::DataParallelPool::shared().parallel_for(jobs.size(), [&](std::size_t i) {
    Job& job = jobs[i];
    // A path that cannot be allocated fails like any other write, so that the parts
    // written by the other jobs are removed below.
    try {
      if (is_stored(root_, job.hash, job.bytes.size())) return;  // this content is there
      job.error = ensure_folders(job.path, false);
      if (job.error == 0)
        job.error = core::files::write_file(part_of(job.path), job.bytes, 0644, false);
      job.written = job.error == 0;
    } catch (const std::bad_alloc&) {
      job.error = ENOMEM;
    }
  });
  for (const Job& job : jobs) {
    if (job.error == 0) continue;
    for (const Job& other : jobs) {
      if (other.written) ::unlink(part_of(other.path).c_str());
      hashes_.erase(std::string(other.hash));
    }
    return storage_error(job.error);
  }
  for (Job& job : jobs) {
    if (job.written) parts_.push_back(std::move(job.path));
  }
  return {};
}

std::expected<void, std::string> StagedFiles::publish() {
  if (parts_.empty()) return {};
  // The store's own folder names the file system to flush, wherever that folder lives.
  const std::filesystem::path store = root_ / "dicom";
  if (const int e = core::files::sync_file_system(store)) return storage_error(e);
  // Renamed on every core: each waits on its own folder's journal entry.
  std::vector<int> errors(parts_.size(), 0);
  core::runtime::DataParallelPool::shared().parallel_for(parts_.size(), [&](std::size_t i) {
    // A path that cannot be allocated fails like any other rename.
    try {
      if (::rename(part_of(parts_[i]).c_str(), parts_[i].c_str()) != 0) errors[i] = errno;
    } catch (const std::bad_alloc&) {
      errors[i] = ENOMEM;
    }
  });
  int first_error = 0;
  std::vector<std::filesystem::path> left;  // the parts not renamed
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (errors[i] == 0) continue;
    if (first_error == 0) first_error = errors[i];
    left.push_back(std::move(parts_[i]));
  }
  const bool any_renamed = left.size() < parts_.size();
  parts_ = std::move(left);
  const int e = any_renamed ? core::files::sync_file_system(store) : 0;
  if (first_error != 0) return storage_error(first_error);
  if (e != 0) return storage_error(e);
  return {};
}

void StagedFiles::discard() {
  for (const std::filesystem::path& path : parts_) ::unlink(part_of(path).c_str());
  parts_.clear();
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
