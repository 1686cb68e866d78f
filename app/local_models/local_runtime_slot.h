#pragma once

// The local runtime's slot of the application state: the two local server slots, the
// cached hardware probe, the download jobs, the size of the models folder, the
// catalogue, the memory and free-disk readers and the download connection they go by
// (tests put their own in place before the first use), and the idle watchdog's thread.

#include <expected>
#include <functional>
#include <string>

#include "app/local_models/download_jobs.h"
#include "app/local_models/model_source.h"
#include "core/local/folder_bytes_cache.h"
#include "core/local/hardware.h"
#include "core/local/local_servers.h"
#include "core/local/memory_room.h"
#include "core/local/pack_job.h"
#include "core/net/clients.h"
#include "protocol/local/catalog.h"

namespace lumivane::app {

struct LocalRuntimeSlot {
  // The jobs under `parent`, which must outlive the slot.
  explicit LocalRuntimeSlot(core::runtime::JobNode& parent)
      : download_jobs(parent), watchdog(parent) {}

  const core::local::Catalog* catalog = &catalog_in_use();
  core::local::MemoryReader available_memory = core::local::read_available_memory;
  // The download jobs' room check on the models folder's disk.
  core::local::FreeSpace free_space = core::local::free_disk_space;
  // The client and the host lists of the download jobs.
  std::function<std::expected<core::net::HttpClient, std::string>()> download_client =
      build_model_download_client;
  const core::net::DownloadHosts* download_hosts = &core::net::builtin_download_hosts();
  core::local::HardwareCache hardware;
  core::local::FolderBytesCache models_bytes;
  DownloadJobs download_jobs;
  core::local::LocalServers servers;
  // The idle watchdog's job. Last, so that it stops before the servers it watches go.
  core::runtime::JobGroup watchdog;
};

}  // namespace lumivane::app
