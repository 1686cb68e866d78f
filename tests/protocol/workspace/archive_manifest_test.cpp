/*
 * Checks that an archive manifest is written as compact JSON in a fixed key order and that reading
 * tests its form, not the meaning of its values. Both tests splice the shared workspace and file
 * list texts into manifests, so a change to either constant affects the byte-for-byte comparison
 * as well as the accept and refuse cases.
 */
#include "protocol/workspace/archive_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::workspace {
namespace {

const std::string kWorkspace =
    R"({"version":1,"scanReview":null,"navigation":{"screen":"library","slots":[null,null],)"
    R"("active":0,"split":false,"sidebar":true,"inspector":true},"studyViews":{},)"
    R"("seriesViews":{},"annotations":[],"keyImages":[],"notes":[],"reports":[],)"
    R"("segmentations":[],"orvexScreens":[],"studies":[]})";
const std::string kFiles = R"([{"name":"dicom/)" + std::string(64, 'a') + R"(.dcm","hash":")" +
                           std::string(64, 'a') + R"(","sopUID":"1.2"}])";

bool reads(const std::string& text) {
  // The reader takes bytes, so the characters are viewed as std::uint8_t without a copy; `text`
  // outlives the call.
  return read_manifest_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
      .has_value();
}

TEST(ArchiveManifest, WritesCompactlyInKeyOrderAndReadsBack) {
  const std::string text = R"({"application":"Lumivane","format":"workspace","version":1,)"
                           R"("workspace":)" +
                           kWorkspace + R"(,"files":)" + kFiles + "}";
  auto manifest =
      read_manifest_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->files.at(0).sopUID, "1.2");
  // Comparing with the input text works because it is already in the writer's form: no spaces,
  // keys in written order, and null for the absent scanReview.
  EXPECT_EQ(*write_manifest_json(*manifest), text);
}

TEST(ArchiveManifest, ReadsEitherFormAndTestsFormOnly) {
  const std::string w = kWorkspace, f = kFiles;
  // Version 7 and format `x` are accepted, while -1 and 4294967296 (2^32, one past the largest
  // 32-bit unsigned value) are refused. The array form needs exactly five elements, so four or six
  // fail.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {R"( {"files":)" + f + R"(,"workspace":)" + w +
           R"(,"version":7,"format":"x","application":"y","extra":{"a":[1,{}]}} )"
           "\n",
       true},
      {R"({"application":"a","format":"f","version":1,"version":1,"workspace":)" + w +
           R"(,"files":[]})",
       false},
      {R"({"application":"a","format":"f","version":1,"workspace":)" + w + "}", false},
      {R"({"application":"a","format":"f","version":-1,"workspace":)" + w + R"(,"files":[]})",
       false},
      {R"({"application":"a","format":"f","version":4294967296,"workspace":)" + w +
           R"(,"files":[]})",
       false},
      {R"(["a","f",1,)" + w + ",[]]", true},
      {R"(["a","f",1,)" + w + "]", false},
      {R"(["a","f",1,)" + w + ",[],0]", false},
      {R"(["a","f",1,)" + w + ",[]] x", false},
      {R"({"application":1,"format":"f","version":1,"workspace":)" + w + R"(,"files":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reads(c.text), c.ok) << c.text.substr(0, 120);
}

}  // namespace
}  // namespace lumivane::workspace
