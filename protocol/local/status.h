#pragma once

// The local models status: the computer, every catalogue pack with its install state
// and download job, the space the models take, where they live, where downloads may come
// from and whether local mode is on. The answer of the local model commands; its
// `DownloadJob` is also the `job` of the "local-models-progress" payload. Written only;
// every key is always written, an absent value as null, except a pack's `downloadRefusal`,
// left out when there is none.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"
#include "protocol/local/catalog.h"

namespace lumivane::local {

struct HardwareInfo {
  std::string summary;  // one line for the user
  std::uint64_t memoryBytes = 0;
  std::optional<std::uint64_t> freeDiskBytes;  // of the disk with the models folder
  std::string platform;                        // the platform key
};

enum class DownloadPhase : std::uint8_t {
  downloading,
  verifying,
  installing,
  done,
  cancelled,
  failed
};

struct DownloadJob {
  DownloadPhase phase = DownloadPhase::downloading;
  std::uint64_t done = 0;   // bytes of `total` done so far
  std::uint64_t total = 0;  // bytes of the whole download
  std::uint64_t bytesPerSec = 0;
  std::string detail;                // the current step for the user; may be empty
  std::optional<std::string> error;  // the failure text, in phase "failed"
  std::uint64_t elapsedSecs = 0;
};

enum class PackInstallState : std::uint8_t { installed, partial, missing };

struct PackStatus {
  std::string id;
  PackKind kind = PackKind::assistant;
  std::string name;
  std::string maker;
  std::string summary;
  std::string speed;
  Licence licence;
  std::uint64_t downloadBytes = 0;   // the pack's files for this platform
  std::uint64_t remainingBytes = 0;  // of those, not yet on disk
  std::uint64_t ramBytes = 0;
  bool recommended = false;
  bool fits = false;       // memory at least `ramBytes` plus 4,000,000,000
  bool supported = false;  // every part has downloads for this platform
  // Why this build cannot download the pack (the sentence its download fails with at
  // once); none when it can. Left out when none.
  std::optional<std::string> downloadRefusal;
  bool inUse = false;
  PackInstallState state = PackInstallState::missing;
  std::uint64_t partialBytes = 0;  // in state "partial": bytes already on disk
  std::optional<DownloadJob> job;
};

struct LocalModelsStatus {
  HardwareInfo hardware;
  std::vector<PackStatus> packs;   // assistant packs first, recommended first, then by id
  std::uint64_t usedBytes = 0;     // all files under the models folder
  std::string modelsDir;           // as display text
  std::vector<std::string> hosts;  // the download allow-list, ascending
  std::uint64_t refused = 0;       // network attempts refused in local mode
  bool localOnly = false;
};

// Puts the rows in the order the page shows them: assistant packs before the others,
// within each kind the recommended pack first, then by id in byte order.
void order_pack_rows(std::vector<PackStatus>& packs);

std::string serialize_local_models_status(const LocalModelsStatus& status);
void serialize_hardware_info(json::Writer& w, const HardwareInfo& hardware);
void serialize_pack_status(json::Writer& w, const PackStatus& pack);
void serialize_download_job(json::Writer& w, const DownloadJob& job);

}  // namespace lumivane::local

namespace lumivane::json {

template <>
struct Record<local::HardwareInfo> {
  using R = local::HardwareInfo;
  static constexpr std::string_view name = "HardwareInfo";
  static constexpr auto fields =
      std::tuple{field("summary", &R::summary), field("memoryBytes", &R::memoryBytes),
                 optional("freeDiskBytes", &R::freeDiskBytes), field("platform", &R::platform)};
};

template <>
struct EnumNames<local::DownloadPhase> {
  static constexpr std::array<std::string_view, 6> names{"downloading", "verifying", "installing",
                                                         "done",        "cancelled", "failed"};
};

template <>
struct Record<local::DownloadJob> {
  using R = local::DownloadJob;
  static constexpr std::string_view name = "DownloadJob";
  static constexpr auto fields = std::tuple{field("phase", &R::phase),
                                            field("done", &R::done),
                                            field("total", &R::total),
                                            field("bytesPerSec", &R::bytesPerSec),
                                            field("detail", &R::detail),
                                            optional("error", &R::error),
                                            field("elapsedSecs", &R::elapsedSecs)};
};

template <>
struct EnumNames<local::PackInstallState> {
  static constexpr std::array<std::string_view, 3> names{"installed", "partial", "missing"};
};

template <>
struct Record<local::PackStatus> {
  using R = local::PackStatus;
  static constexpr std::string_view name = "PackStatus";
  static constexpr auto fields = std::tuple{field("id", &R::id),
                                            field("kind", &R::kind),
                                            field("name", &R::name),
                                            field("maker", &R::maker),
                                            field("summary", &R::summary),
                                            field("speed", &R::speed),
                                            field("licence", &R::licence),
                                            field("downloadBytes", &R::downloadBytes),
                                            field("remainingBytes", &R::remainingBytes),
                                            field("ramBytes", &R::ramBytes),
                                            field("recommended", &R::recommended),
                                            field("fits", &R::fits),
                                            field("supported", &R::supported),
                                            optional("downloadRefusal", &R::downloadRefusal,
                                                     json::omit_when_absent),
                                            field("inUse", &R::inUse),
                                            field("state", &R::state),
                                            field("partialBytes", &R::partialBytes),
                                            optional("job", &R::job)};
};

template <>
struct Record<local::LocalModelsStatus> {
  using R = local::LocalModelsStatus;
  static constexpr std::string_view name = "LocalModelsStatus";
  static constexpr auto fields =
      std::tuple{field("hardware", &R::hardware),   field("packs", &R::packs),
                 field("usedBytes", &R::usedBytes), field("modelsDir", &R::modelsDir),
                 field("hosts", &R::hosts),         field("refused", &R::refused),
                 field("localOnly", &R::localOnly)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::HardwareInfo);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::DownloadJob);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::PackStatus);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::local::LocalModelsStatus);
