/*
 * Builds the state from setup's values: the secret store is opened during construction, and the
 * library's sole ownership becomes shared, so that other holders can keep it alive.
 */
#include "app/base/app_state.h"

#include <utility>

namespace lumivane::app {

AppState::AppState(std::filesystem::path data_dir_in, const std::filesystem::path& secrets_dir,
                   library::ResourceDirs resources_in,
                   std::unique_ptr<library::StudyLibrary> library_in)
    : resources(std::move(resources_in)),
      data_dir(std::move(data_dir_in)),
      secrets(open_secret_store(secrets_dir)),
      library(std::move(library_in)),
      frame_cache(std::make_shared<pixels::FrameCache>(pixels::FrameCache::kDefaultBudget)) {}

}  // namespace lumivane::app
