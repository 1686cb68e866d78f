/*
 * Chooses the model catalogue and builds the download client, each with an environment variable
 * that can replace the default. Both variables are read once, on first use, so a later change to
 * the environment has no effect. The catalogue is then shared by reference, while a new client is
 * built on each call.
 */
#include "app/local_models/model_source.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/runtime/environment.h"

namespace lumivane::app {

namespace {

// The test catalogue named by the environment, or the reason it cannot be used.
std::expected<local::Catalog, std::string> read_test_catalog(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string("cannot be read"));
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto catalog = local::read_catalog(text);
  if (!catalog) return std::unexpected(catalog.error().message());
  // A file that parses can still be inconsistent, so both steps must pass before the catalogue is
  // used.
  if (auto checked = local::check_catalog(*catalog); !checked) {
    return std::unexpected(checked.error());
  }
  return std::move(*catalog);
}

}  // namespace

const local::Catalog& catalog_in_use() {
  // The static's initialiser runs once even when several threads call first, so the fallback
  // message is printed at most once.
  static const local::Catalog* catalog = [] {
    const auto path = core::runtime::environment_variable("LUMIVANE_DEV_MODEL_CATALOG");
    if (!path || path->empty()) return &local::load_local_catalog();
    auto read = read_test_catalog(*path);
    if (!read) {
      std::fprintf(stderr, "LUMIVANE_DEV_MODEL_CATALOG %s: %s; the built-in catalogue is used\n",
                   path->c_str(), read.error().c_str());
      return &local::load_local_catalog();
    }
    // Read once and kept for the life of the process, as the built-in one is.
    return static_cast<const local::Catalog*>(new local::Catalog(*std::move(read)));
  }();
  return *catalog;
}

std::expected<core::net::HttpClient, std::string> build_model_download_client() {
  static const std::optional<std::string> ca =
      core::runtime::environment_variable("LUMIVANE_DEV_DOWNLOAD_CA");
  // An empty value counts as unset, as it does for the catalogue path.
  if (!ca || ca->empty()) return core::net::build_download_client();
  return core::net::http_client_builder_for(core::net::NetPurpose::ModelDownload)
      .ca_bundle(*ca)
      .build();
}

}  // namespace lumivane::app
