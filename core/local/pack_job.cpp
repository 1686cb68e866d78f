/*
 * Downloads and installs one pack, and hashes its files again on request. run_pack_install takes
 * the pack's lock, fetches what is missing through download_file and ends with install_parts. File
 * and part locks are taken one at a time inside the pack's lock, and each wait is followed by a
 * fresh look at whether the work is already done. A stop travels as its own result, apart from
 * failures.
 */
#include "core/local/pack_job.h"

#include <cstdio>
#include <system_error>

#include "core/files/file_io.h"
#include "core/local/install.h"
#include "core/local/named_lock.h"
#include "core/local/sha256.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;

namespace {

constexpr int kResumptions = 3;

enum class FileEnd { done, stopped };

// Brings one file in, with its automatic resumptions, holding its lock.
std::expected<FileEnd, DownloadError> download_file(const PackJob& job, const FileEntry& file,
                                                    std::uint64_t& done, std::uint64_t total) {
  // The guard lives through all attempts and the pauses between them, so another job that wants
  // this file waits until this one is done, has failed or is stopped.
  auto guard = named_lock("file:" + *file.sha256).lock(job.stop);
  if (!guard) return FileEnd::stopped;
  // Another job may have finished the file while this one waited.
  if (file_complete(job.store, file)) {
    done += *file.bytes;
    return FileEnd::done;
  }
  for (int attempt = 0;;) {
    if (job.stop.load()) return FileEnd::stopped;
    // Built anew for each attempt, because the free space may have changed during the transfer or
    // the pause.
    const DownloadAttempt context{
        job.client, job.stop, job.hosts, job.report, done, total, job.free_space(job.models_dir)};
    const auto fetched = download_file_attempt(context, job.store, file);
    if (fetched) {
      done += *file.bytes;
      return FileEnd::done;
    }
    // A stop seen during the transfer ends the job as one seen between attempts does.
    if (fetched.error().kind == DownloadError::Kind::Cancelled) return FileEnd::stopped;
    // Only interruptions are retried. The counter holds the resumptions already made, so with a
    // limit of 3 the fourth interruption is returned as the error.
    if (fetched.error().kind != DownloadError::Kind::Interrupted || attempt == kResumptions) {
      return std::unexpected(fetched.error());
    }
    ++attempt;
    std::fprintf(stderr, "download of %s interrupted (%s); resuming, attempt %d of %d\n",
                 file.name.c_str(), fetched.error().detail.c_str(), attempt, kResumptions);
    // The counter was raised just above, so the first pause lasts one full step instead of zero.
    if (core::runtime::sleep_unless_stopped(job.stop, attempt * job.backoff_step)) {
      return FileEnd::stopped;
    }
  }
}

Outcome install_parts(const PackJob& job) {
  for (const std::string& id : job.pack.parts) {
    if (job.stop.load()) return Outcome::stopped();
    const Part* part = find_part(job.catalog, id);
    if (part == nullptr) {
      return Outcome::failed(core::FailureKind::invalid_data, "Unknown part " + id + ".");
    }
    auto guard = named_lock("part:" + id).lock(job.stop);
    if (!guard) return Outcome::stopped();
    // Asked only once the lock is held, as another job may have installed the part during the
    // wait.
    if (part_installed(job.store, *part)) continue;
    if (job.report) job.report({ProgressUpdate::Kind::Installing, part->name});
    if (Outcome installed = install_part(job.store, job.catalog, *part, job.stop);
        !installed.ok()) {
      return installed;
    }
  }
  return Outcome::success();
}

}  // namespace

Outcome run_pack_install(const PackJob& job) {
  const Pack& pack = job.pack;
  // Nothing is fetched that could not be checked.
  if (auto refusal = download_refusal(pack, job.catalog, job.store.platform)) {
    return Outcome::failed(core::FailureKind::refused, std::move(*refusal));
  }
  const std::vector<FileEntry> files = unique_pack_files(pack, job.catalog, job.store.platform);
  // Held for the whole run, so that a deletion of another pack leaves this one's parts.
  auto running = named_lock("pack:" + pack.id).lock(job.stop);
  if (!running) return Outcome::stopped();

  std::uint64_t total = 0, done = 0;
  for (const FileEntry& f : files) {
    total += *f.bytes;
    // Files already present count from the start: with files of 100 and 300 bytes and the first
    // one complete, progress opens at 100 of 400.
    if (file_complete(job.store, f)) done += *f.bytes;
  }
  for (const FileEntry& f : files) {
    if (file_complete(job.store, f)) continue;
    const auto fetched = download_file(job, f, done, total);
    if (!fetched) return Outcome::failed(fetched.error().failure());
    if (*fetched == FileEnd::stopped) return Outcome::stopped();
  }
  return install_parts(job);
}

std::expected<Verification, std::string> verify_pack_files(
    const ModelStore& store, const Catalog& catalog, const Pack& pack,
    const std::atomic<bool>& stop, const std::function<void(const std::string&)>& verifying) {
  Verification result;
  for (const FileEntry& f : unique_pack_files(pack, catalog, store.platform)) {
    // A file that is missing or incomplete is passed over, not reported as mismatched.
    if (!file_complete(store, f)) continue;
    if (verifying) verifying(f.name);
    const fs::path path = *downloaded_file_path(store, f);
    const auto digest = hash_file(path, stop);
    if (!digest) return std::unexpected(core::files::storage_error_text(digest.error()));
    // The outer layer of the result carries a system error; the inner one is empty when the stop
    // flag ended the hashing.
    if (!*digest) return Verification{true, {}};
    if ((*digest)->sha256 != *f.sha256) {
      std::error_code ec;
      fs::remove(path, ec);
      if (ec) return std::unexpected(core::files::storage_error_text(ec.value()));
      result.mismatched.push_back(f.name);
    }
  }
  if (!result.mismatched.empty()) {
    for (const std::string& id : pack.parts) {
      const Part* part = find_part(catalog, id);
      // This runs after the deletions, so part_installed judges by what is left on disk. A part
      // that still counts as installed keeps its marker.
      if (part == nullptr || part_installed(store, *part)) continue;
      std::error_code ignored;
      fs::remove(part_marker_path(store, id), ignored);
    }
  }
  return result;
}

}  // namespace lumivane::core::local
