#pragma once

// Which pack serves: the installed assistant pack the local assistant uses, the
// installed segmentation pack, the pack of a kind that suits this computer, and the
// short summary the AI setup shows. None of these fails; each reads the catalogue and
// the store afresh.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/local/hardware.h"
#include "core/local/store.h"

namespace lumivane::core::local {

// The pack the local assistant uses: the installed assistant pack named by the setting
// LOCAL_ASSISTANT (`setting`, empty when unset) when there is one; else the installed
// assistant pack of the highest rank, the earliest in the catalogue among equal ranks;
// else null.
const Pack* select_local_assistant_pack(const Catalog& catalog, const ModelStore& store,
                                        std::string_view setting);

// The first installed segmentation pack in catalogue order, or null.
const Pack* find_installed_segmentation_pack(const Catalog& catalog, const ModelStore& store);

// Among the packs of `kind` this version can download on the probe's platform whose
// memory need plus 4,000,000,000 bytes fits the probe's total memory, the one of the
// highest rank, the last in the catalogue among equal ranks; null when none qualifies.
const Pack* find_recommended_pack(const Catalog& catalog, const HardwareProbe& probe,
                                  PackKind kind);

struct LocalModelsSummary {
  std::optional<std::pair<std::string, std::string>> chosen;   // (id, name)
  std::vector<std::pair<std::string, std::string>> installed;  // assistant packs, in order
  bool segmentationInstalled = false;
};

LocalModelsSummary summarize_local_models(const Catalog& catalog, const ModelStore& store,
                                          std::string_view setting);

}  // namespace lumivane::core::local
