/*
 * Decodes the Brotli-compressed files built into the executable into a map from path to content
 * type and bytes, all in one pass, so that a later lookup never decodes. One damaged file fails
 * the whole load, and what was decoded before it is dropped.
 */
#include "app/window/page_assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace lumivane::app::window {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view page_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
  }};
  // The match is case-sensitive, so "/LOGO.PNG" gets the fallback type. ".js" cannot claim a
  // ".json" path, as the test is on the very end.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::expected<PageAssets, std::string> PageAssets::load(std::span<const EmbeddedAsset> assets) {
  PageAssets loaded;
  for (const EmbeddedAsset& asset : assets) {
    PageFile file{std::string(page_content_type(asset.path)),
                  std::vector<std::uint8_t>(asset.size)};
    std::size_t size = file.bytes.size();
    // The output buffer holds exactly the recorded size, so a body that decodes longer
    // fails here as surely as one that decodes shorter or not at all.
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, file.bytes.data());
    // `size` went in as the buffer's capacity and came back as the decoded length. A body recorded
    // as 100 bytes that decodes to 90 is a success for Brotli, and only the second test catches
    // it.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
      return std::unexpected("The page file " + std::string(asset.path) +
                             " in the executable is damaged.");
    }
    // When two assets share a path, the later one replaces the earlier.
    loaded.files_.insert_or_assign(std::string(asset.path), std::move(file));
  }
  return loaded;
}

// The pointer leads into the map and stays good while this object lives and its entry is kept.
const PageFile* PageAssets::find(std::string_view path) const {
  if (path == "/" || path.empty()) path = "/index.html";
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace lumivane::app::window
