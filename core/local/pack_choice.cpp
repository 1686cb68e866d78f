#include "core/local/pack_choice.h"

namespace lumivane::core::local {

namespace {

bool installed(const ModelStore& store, const Pack& pack, const Catalog& catalog) {
  return pack_state(store, pack, catalog).state == PackInstallState::installed;
}

// The memory a pack needs beyond its own, for the system and the program.
constexpr std::uint64_t kMemoryHeadroom = 4'000'000'000;

}  // namespace

const Pack* select_local_assistant_pack(const Catalog& catalog, const ModelStore& store,
                                        std::string_view setting) {
  if (!setting.empty()) {
    const Pack* named = find_pack(catalog, setting);
    if (named != nullptr && named->kind == PackKind::assistant &&
        installed(store, *named, catalog)) {
      return named;
    }
  }
  const Pack* best = nullptr;
  for (const Pack& pack : catalog.packs) {
    if (pack.kind != PackKind::assistant || !installed(store, pack, catalog)) continue;
    if (best == nullptr || pack.rank > best->rank) best = &pack;
  }
  return best;
}

const Pack* find_installed_segmentation_pack(const Catalog& catalog, const ModelStore& store) {
  for (const Pack& pack : catalog.packs) {
    if (pack.kind == PackKind::segmentation && installed(store, pack, catalog)) return &pack;
  }
  return nullptr;
}

const Pack* find_recommended_pack(const Catalog& catalog, const HardwareProbe& probe,
                                  PackKind kind) {
  const Pack* best = nullptr;
  for (const Pack& pack : catalog.packs) {
    // A pack this version cannot fetch here (no files for this computer, or files the
    // catalogue does not record yet) is no recommendation.
    if (pack.kind != kind || download_refusal(pack, catalog, probe.platform)) continue;
    // Compared as a subtraction so that a huge need cannot wrap around.
    if (probe.totalMemoryBytes < kMemoryHeadroom ||
        pack.ramBytes > probe.totalMemoryBytes - kMemoryHeadroom) {
      continue;
    }
    if (best == nullptr || pack.rank >= best->rank) best = &pack;
  }
  return best;
}

LocalModelsSummary summarize_local_models(const Catalog& catalog, const ModelStore& store,
                                          std::string_view setting) {
  LocalModelsSummary summary;
  if (const Pack* chosen = select_local_assistant_pack(catalog, store, setting)) {
    summary.chosen.emplace(chosen->id, chosen->name);
  }
  for (const Pack& pack : catalog.packs) {
    if (pack.kind == PackKind::assistant && installed(store, pack, catalog)) {
      summary.installed.emplace_back(pack.id, pack.name);
    }
  }
  summary.segmentationInstalled = find_installed_segmentation_pack(catalog, store) != nullptr;
  return summary;
}

}  // namespace lumivane::core::local
