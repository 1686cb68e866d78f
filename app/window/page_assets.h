#pragma once

// The page's files, decompressed once while the window's context is built and then
// served from memory under the app's own scheme. The content security policy goes with
// every page file as a header; the page repeats it in a <meta> of its own.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/embedded_asset.h"

namespace lumivane::app::window {

struct PageFile {
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

class PageAssets {
 public:
  // Decompresses every asset; fails with a line that names the first one that does not
  // decompress to its recorded size.
  static std::expected<PageAssets, std::string> load(std::span<const EmbeddedAsset> assets);

  // The file at `path` (exact, as in the address; "/" is the page itself), or null.
  const PageFile* find(std::string_view path) const;

 private:
  std::map<std::string, PageFile, std::less<>> files_;
};

// The content type of a page file by its extension; "application/octet-stream" for one
// the page has no use for.
std::string_view page_content_type(std::string_view path);

}  // namespace lumivane::app::window
