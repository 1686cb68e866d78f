#pragma once

// What the page learns about the program itself: which program and data directory this
// is (`AppInfo`), where the self-updater stands (`UpdateStatus`, also the payload of
// "updater-status") and where voice mode stands (`VoiceStatus`). Written only; every key
// is always written, an absent value as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json/json.h"

namespace lumivane::events {

struct AppInfo {
  std::string version;
  std::string dataDir;          // the data directory in use, as display text
  bool debug = false;           // a development build; false in a released program
  std::string assetBase;        // where the page reaches the program's URI scheme
  bool researchNotice = false;  // the page must show the research-use notice first
};

enum class UpdatePhase : std::uint8_t {
  off,
  idle,
  checking,
  downloading,
  ready,
  upToDate,
  failed,
  installing
};

struct UpdateStatus {
  std::string version;  // of the running program
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<std::string> offReason;  // why update checks are off
  std::string channel;                   // in effect: "stable" or "beta"
  std::string channelChoice;             // as chosen in the settings; empty for automatic
  std::optional<std::string> updateVersion;
  std::optional<double> progress;          // of a download, 0 to 1; null when absent or not finite
  std::optional<std::string> lastChecked;  // UTC, as 2024-05-01T08:30:00Z
  bool localOnly = false;
};

enum class VoicePhase : std::uint8_t { off, starting, listening, hearing, asleep, error };

struct VoiceStatus {
  bool configured = false;  // the speech service can be used
  bool microphone = false;  // a microphone is available
  VoicePhase phase = VoicePhase::off;
  std::string interim;  // the words heard so far in the current utterance; may be empty
  std::string error;    // the last failure sentence; empty when none
};

std::string serialize_app_info(const AppInfo& info);
std::string serialize_update_status(const UpdateStatus& status);
std::string serialize_voice_status(const VoiceStatus& status);

// Append the phase's text alone ("upToDate", "hearing").
void write_update_phase(json::Writer& w, UpdatePhase phase);
void write_voice_phase(json::Writer& w, VoicePhase phase);

}  // namespace lumivane::events

namespace lumivane::json {

template <>
struct Record<events::AppInfo> {
  using R = events::AppInfo;
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields = std::tuple{
      field("version", &R::version), field("dataDir", &R::dataDir), field("debug", &R::debug),
      field("assetBase", &R::assetBase), field("researchNotice", &R::researchNotice)};
};

template <>
struct EnumNames<events::UpdatePhase> {
  static constexpr std::array<std::string_view, 8> names{
      "off", "idle", "checking", "downloading", "ready", "upToDate", "failed", "installing"};
};

template <>
struct Record<events::UpdateStatus> {
  using R = events::UpdateStatus;
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr auto fields = std::tuple{field("version", &R::version),
                                            field("phase", &R::phase),
                                            optional("offReason", &R::offReason),
                                            field("channel", &R::channel),
                                            field("channelChoice", &R::channelChoice),
                                            optional("updateVersion", &R::updateVersion),
                                            optional("progress", &R::progress),
                                            optional("lastChecked", &R::lastChecked),
                                            field("localOnly", &R::localOnly)};
};

template <>
struct EnumNames<events::VoicePhase> {
  static constexpr std::array<std::string_view, 6> names{"off",     "starting", "listening",
                                                         "hearing", "asleep",   "error"};
};

template <>
struct Record<events::VoiceStatus> {
  using R = events::VoiceStatus;
  static constexpr std::string_view name = "VoiceStatus";
  static constexpr auto fields = std::tuple{
      field("configured", &R::configured), field("microphone", &R::microphone),
      field("phase", &R::phase), field("interim", &R::interim), field("error", &R::error)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::AppInfo);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::UpdateStatus);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::VoiceStatus);
