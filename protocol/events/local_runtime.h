#pragma once

// Payloads of the events "local-models-import" (a model pack copied from a folder) and
// "local-runtime" (the status line of a local server).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json/json.h"

namespace lumivane::events {

struct ModelImportProgress {
  std::uint64_t done = 0;   // bytes copied so far
  std::uint64_t total = 0;  // bytes to copy in all
};
using LocalModelsImportProgress = ModelImportProgress;

enum class LocalRuntimeKind : std::uint8_t { assistant, segmentation };

struct LocalRuntimeEvent {
  LocalRuntimeKind kind = LocalRuntimeKind::assistant;
  std::optional<std::string> text;  // none clears the status line
};

void serialize_local_models_import_payload(json::Writer& w, const ModelImportProgress& progress);
void serialize_local_runtime_payload(json::Writer& w, const LocalRuntimeEvent& event);

}  // namespace lumivane::events

namespace lumivane::json {

template <>
struct Record<events::ModelImportProgress> {
  using P = events::ModelImportProgress;
  static constexpr std::string_view name = "ModelImportProgress";
  static constexpr auto fields = std::tuple{field("done", &P::done), field("total", &P::total)};
};

template <>
struct EnumNames<events::LocalRuntimeKind> {
  static constexpr std::array<std::string_view, 2> names{"assistant", "segmentation"};
};

template <>
struct Record<events::LocalRuntimeEvent> {
  using E = events::LocalRuntimeEvent;
  static constexpr std::string_view name = "LocalRuntimeEvent";
  static constexpr auto fields = std::tuple{field("kind", &E::kind), optional("text", &E::text)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::ModelImportProgress);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::LocalRuntimeEvent);
