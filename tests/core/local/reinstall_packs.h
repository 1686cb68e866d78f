#pragma once

// The two versions of one "unpack" part that the reinstall kill test swaps, shared by the
// test and its worker: each catalogue lists the part "server" with one archive, whose
// bytes both read from the same file.

#include <string>
#include <string_view>

#include "tests/core/local/local_fixture.h"

namespace lumivane::testing {

inline local::Catalog server_catalogue(std::string name, std::string_view archive) {
  local::Catalog catalog;
  catalog.parts = {
      part("server", local::InstallKind::unpack, {file_entry(std::move(name), archive)})};
  return catalog;
}

}  // namespace lumivane::testing
