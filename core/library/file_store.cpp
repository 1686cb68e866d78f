#include "core/library/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/files/file_io.h"
#include "core/runtime/data_parallel_pool.h"
#include "protocol/dicom/instance.h"

namespace lumivane::library {

namespace {

std::unexpected<std::string> storage_error(int error) {
  return std::unexpected("Storage error: " + std::generic_category().message(error));
}

// Makes `folder` (one level below an existing parent) when it is missing and, given
// `flush`, flushes the parent so that the new folder's name is on disk before files are
// put in it. Several threads may make the same folder at once.
int ensure_folder(const std::filesystem::path& folder, bool flush) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (::mkdir(folder.c_str(), 0755) != 0) return errno == EEXIST ? 0 : errno;
  return flush ? files::sync_folder(folder.parent_path()) : 0;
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
  if (!dicom::is_content_hash(hash)) return std::nullopt;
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
  if (const int e = files::replace_file(*path, part_of(*path), bytes, 0644)) {
    return storage_error(e);
  }
  return {};
}

std::expected<bool, std::string> store_files(const std::filesystem::path& root,
                                             std::span<const FileToStore> files,
                                             const std::atomic<bool>& stop) {
  struct Job {
    std::string_view hash;
    std::filesystem::path path;
    std::span<const std::uint8_t> bytes;
    bool written = false;
  };
  std::vector<Job> jobs;
  std::unordered_set<std::string_view> seen;
  for (const FileToStore& file : files) {
    const auto path = stored_file_path(root, file.hash);
    if (!path) return std::unexpected("Storage error: the file name is not a content hash.");
    if (seen.insert(file.hash).second) jobs.push_back({file.hash, *path, file.bytes});
  }

  std::mutex mutex;
  int error = 0;  // the first failure, under `mutex`
  bool stopped = false;
  runtime::DataParallelPool::shared().parallel_for(jobs.size(), [&](std::size_t i) {
    Job& job = jobs[i];
    if (stop.load()) {
      std::lock_guard lock(mutex);
      stopped = true;
      return;
    }
    if (is_stored(root, job.hash, job.bytes.size())) return;
    int e = ensure_folders(job.path, false);
    if (e == 0) e = files::write_file(part_of(job.path), job.bytes, 0644, false);
    std::lock_guard lock(mutex);
    if (e == 0) {
      job.written = true;
    } else if (error == 0) {
      error = e;
    }
  });

  // The parts' bytes are on disk before any of them takes a stored name, and the names
  // are on disk before the answer, so a crash leaves whole files or none. The store's own
  // folder names the file system to flush, wherever that folder lives.
  const std::filesystem::path store = root / "dicom";
  const auto remove_parts = [&](std::size_t from) {
    for (std::size_t i = from; i < jobs.size(); ++i) {
      if (jobs[i].written) ::unlink(part_of(jobs[i].path).c_str());
    }
  };
  const bool any_written =
      std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.written; });
  if (error == 0 && !stopped && any_written) error = files::sync_file_system(store);
  if (error != 0 || stopped) {
    remove_parts(0);
    if (error != 0) return storage_error(error);
    return false;
  }
  bool renamed = false;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].written) continue;
    if (::rename(part_of(jobs[i].path).c_str(), jobs[i].path.c_str()) != 0) {
      const int e = errno;
      remove_parts(i);
      if (renamed) files::sync_file_system(store);
      return storage_error(e);
    }
    renamed = true;
  }
  if (renamed) {
    if (const int e = files::sync_file_system(store)) return storage_error(e);
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> read_stored_file(
    const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  if (const int e = files::read_regular_file(path, /*follow_links=*/false, bytes)) {
    return storage_error(e);
  }
  return bytes;
}

}  // namespace lumivane::library
