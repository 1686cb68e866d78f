#include "app/window/page_assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/window/window_config.h"

namespace lumivane::app::window {
namespace {

std::string text_of(const PageFile& file) {
  return {file.bytes.begin(), file.bytes.end()};
}

TEST(PageAssets, EveryPackedFileDecompressesAndThePageFindsWhatItLoads) {
  auto page = PageAssets::load(page_asset_table());
  ASSERT_TRUE(page) << page.error();
  const PageFile* index = page->find("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index, page->find("/index.html"));
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");

  // The page repeats the policy of the header word for word.
  const std::string html = text_of(*index);
  std::smatch meta;
  ASSERT_TRUE(std::regex_search(
      html, meta, std::regex(R"(<meta http-equiv="Content-Security-Policy" content="([^"]*)\">)")));
  EXPECT_EQ(meta[1].str(), kContentSecurityPolicy);

  // Every script and style sheet the page names is packed.
  const std::regex reference(R"((?:src|href)="(/[^"]*)\")");
  int references = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it, ++references) {
    EXPECT_NE(page->find((*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_GE(references, 3);
  EXPECT_EQ(page->find("/missing.js"), nullptr);
  EXPECT_EQ(page->find("/bridge.js"), nullptr);  // the window's own, never served
}

TEST(PageAssets, TheBridgeTrustsOnlyThePageOrigin) {
  auto scripts = PageAssets::load(window_script_table());
  ASSERT_TRUE(scripts) << scripts.error();
  const PageFile* bridge = scripts->find("/bridge.js");
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(text_of(*bridge).find("\"" + std::string(kPageOrigin) + "\""), std::string::npos);
  EXPECT_TRUE(kPageUri.starts_with(std::string(kPageOrigin) + "/"));
}

TEST(PageAssets, ADamagedFileFailsTheLoad) {
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedAsset damaged[] = {{"/index.html", garbage, 10}};
  auto loaded = PageAssets::load(damaged);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "The page file /index.html in the executable is damaged.");

  // A body that decodes to another size than recorded is damaged as well.
  const EmbeddedAsset real = page_asset_table().front();
  const EmbeddedAsset longer[] = {{real.path, real.brotli, real.size - 1}};
  EXPECT_FALSE(PageAssets::load(longer));
}

TEST(PageAssets, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/a/b.wasm", "application/wasm"},
      {"/logo.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/x.JS", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
}

}  // namespace
}  // namespace lumivane::app::window
