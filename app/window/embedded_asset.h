#pragma once

// Files as the build packs them into the executable (tools/embed_assets):
// each under the path the page asks for, brotli-compressed.

#include <cstddef>
#include <span>
#include <string_view>

namespace lumivane::app::window {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html"
  std::span<const unsigned char> brotli;  // the compressed bytes, static
  std::size_t size = 0;                   // the bytes once decompressed
};

// Every packed file, in the order the build listed them; static data. The page's files,
// served under the app's scheme:
std::span<const EmbeddedAsset> page_asset_table();
// The window's own scripts, which it runs in the page and never serves ("/bridge.js"):
std::span<const EmbeddedAsset> window_script_table();

}  // namespace lumivane::app::window
