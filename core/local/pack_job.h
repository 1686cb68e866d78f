#pragma once

// The job that brings one pack onto the computer: every file not yet complete is
// downloaded (each resumed automatically up to three times, with pauses of 2, 4 and 6
// seconds), then every part not yet installed is installed. Jobs of packs that share
// files or parts are kept apart by named locks: one job fetches a shared file or
// installs a shared part while the other waits, then finds it done. Also the pass that
// checks a pack's downloaded files again.
//
// Both run on the calling thread and block: call them from the blocking pool.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/local/download.h"
#include "core/local/outcome.h"
#include "core/local/store.h"
#include "core/net/client.h"
#include "core/net/policy.h"

namespace lumivane::core::local {

using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// What a job works with. Everything it refers to must outlive the job.
struct PackJob {
  const ModelStore& store;
  const Catalog& catalog;
  const Pack& pack;
  std::filesystem::path models_dir;  // whose disk must have room
  const std::atomic<bool>& stop;     // set by the user's cancel; never reset here
  const core::net::HttpClient& client;  // of purpose ModelDownload
  ProgressReporter report;
  const core::net::DownloadHosts& hosts = core::net::builtin_download_hosts();
  FreeSpace free_space = free_disk_space;
  std::chrono::milliseconds backoff_step{2000};  // the n-th pause lasts n steps
};

// Runs the job to its end: success, stopped (the stop flag seen while waiting for a
// lock, between attempts, in a pause or between parts), or failed with the sentence of
// the first failure that is not resumed ("Cancelled." when the flag ended a transfer).
// A pack that is not supported here, or one with a file whose address and checksum the
// catalogue does not record, fails before anything is fetched.
Outcome run_pack_install(const PackJob& job);

struct Verification {
  bool stopped = false;
  std::vector<std::string> mismatched;  // names of the files that failed, now deleted
};

// Hashes every complete file of the pack again, telling `verifying` each file's name
// first. A file that no longer matches is deleted, and the parts that are then no longer
// installed lose their marker, so that the next download fetches and installs them
// again. Fails with "Storage error: " and the system's text.
std::expected<Verification, std::string> verify_pack_files(
    const ModelStore& store, const Catalog& catalog, const Pack& pack,
    const std::atomic<bool>& stop, const std::function<void(const std::string&)>& verifying);

}  // namespace lumivane::core::local
