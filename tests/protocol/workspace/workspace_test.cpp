/*
 * Checks the whole workspace document: which members may be absent, what is written back, how raw
 * JSON members survive, and how a faulty part affects the rest. Inputs are built by
 * `document_with` around a fixed navigation, then read through `read_text` or the table of
 * `ReadCase` entries. Reading is strict, so one bad item fails the document, and it ends exactly
 * behind the closing brace, so that a caller can go on with the same reader.
 */
#include "protocol/workspace/workspace.h"

#include <gtest/gtest.h>

#include <string>

#include "read_cases.h"
#include "sample_workspace.h"

namespace lumivane::workspace {
namespace {

using testing::ReadCase;
using testing::reasons;

// Its screen is `viewer`, while a default `Navigation` has `library`; the test of repeated keys
// tells the two apart by that.
const std::string kNavigation =
    R"({"screen":"viewer","slots":[null,null],"active":0,"split":false,"sidebar":true,)"
    R"("inspector":false})";

// The members every document needs, followed by `members`.
std::string document_with(const std::string& members, const std::string& study_views = "",
                          const std::string& version = "1") {
  // `study_views` holds bare members without braces, `members` starts with its own comma, and
  // `version` is raw JSON. Left out are `scanReview`, `reports`, `segmentations` and
  // `orvexScreens`, the members that may be absent.
  return R"({"version":)" + version + R"(,"navigation":)" + kNavigation + R"(,"studyViews":{)" +
         study_views +
         R"(},"seriesViews":{},"annotations":[],"keyImages":[],"notes":[],"studies":[])" + members +
         "}";
}

json::Result<Workspace> read_text(const std::string& text) {
  json::TextReader r(text);
  return read_workspace_json(r);
}

TEST(WorkspaceDocument, AbsentMembersReadAsDefaultsAndAreAllWrittenBack) {
  auto doc = read_text(document_with(""));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_FALSE(doc->scanReview);
  EXPECT_TRUE(doc->reports.empty() && doc->segmentations.empty() && doc->orvexScreens.empty());
  json::Writer w;
  serialize_workspace(*doc, w);
  // Members absent from the input still appear, `scanReview` as null and the lists as empty
  // arrays.
  EXPECT_EQ(w.str(), R"({"version":1,"scanReview":null,"navigation":)" + kNavigation +
                         R"(,"studyViews":{},"seriesViews":{},"annotations":[],"keyImages":[],)"
                         R"("notes":[],"reports":[],"segmentations":[],"orvexScreens":[],)"
                         R"("studies":[]})");
}

TEST(WorkspaceDocument, RawMembersAreKeptAsRead) {
  auto doc = read_text(document_with(
      R"(,"scanReview":{},"orvexScreens":[{"z":1,"a":[2.50,-0]},null,"x",{"b":1,"b":2}])"));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->scanReview);
  EXPECT_EQ(*doc->scanReview, json::Value(json::Object{}));
  // What is kept is the value, not the spelling: member order stays, but 2.50 becomes 2.5, -0
  // becomes -0.0, and of the two `b` members the later one remains.
  EXPECT_EQ(json::to_json(doc->orvexScreens), R"([{"z":1,"a":[2.5,-0.0]},null,"x",{"b":2}])");
  auto null_review = read_text(document_with(R"(,"scanReview":null)"));
  ASSERT_TRUE(null_review);
  EXPECT_FALSE(null_review->scanReview);
}

TEST(WorkspaceDocument, ReadingRules) {
  const std::string twelve = "[1,null," + kNavigation + ",{},{},[],[],[],[],[],[],[]]";
  // A repeated struct member such as `notes` is an error in text, but a repeated key inside the
  // `studyViews` map is not. Unknown members are skipped at any depth yet must be well-formed.
  // With several members missing, the first in field order is named, so `version` comes before
  // `studies`. The prefix `unparsed:` marks text that does not parse, which leaves no value to
  // read from. Version 7 passes, so this reader does not judge the number.
  const ReadCase cases[] = {
      {"without studies",
       reasons<Workspace>(R"({"version":1,"navigation":)" + kNavigation +
                          R"(,"studyViews":{},"seriesViews":{},"annotations":[],"keyImages":[],)"
                          R"("notes":[]})"),
       "missing field `studies`"},
      {"without version and studies", reasons<Workspace>(R"({"notes":[]})"),
       "missing field `version`"},
      {"notes twice", reasons<Workspace>(document_with(R"(,"notes":[])")),
       "duplicate field `notes`", "ok"},
      {"a study view twice",
       reasons<Workspace>(document_with("", R"("a":)" + kNavigation + R"(,"a":)" + kNavigation)),
       "ok"},
      {"unknown key", reasons<Workspace>(document_with(R"(,"extra":{"deep":[[[[{}]]]]})")), "ok"},
      {"ill-formed unknown value", reasons<Workspace>(document_with(R"(,"extra":[1,})")),
       "expected value", "unparsed: expected value"},
      {"version 7", reasons<Workspace>(document_with("", "", "7")), "ok"},
      {"version -1", reasons<Workspace>(R"({"version":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {"version 1.5", reasons<Workspace>(R"({"version":1.5})"),
       "invalid type: floating point `1.5`, expected u32"},
      {"version 2^32", reasons<Workspace>(R"({"version":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"annotations null", reasons<Workspace>(R"({"annotations":null})"),
       "invalid type: null, expected a sequence"},
      {"studyViews null", reasons<Workspace>(R"({"studyViews":null})"),
       "invalid type: null, expected a map"},
      {"twelve values", reasons<Workspace>(twelve), "ok"},
      {"eleven values", reasons<Workspace>(twelve.substr(0, twelve.size() - 4) + "]"),
       "invalid length 11, expected struct Workspace with 12 elements"},
      {"thirteen values", reasons<Workspace>(twelve.substr(0, twelve.size() - 1) + ",[]]"),
       "trailing characters", "invalid length 13, expected fewer elements in array"},
      {"from a text", reasons<Workspace>(R"("workspace")"),
       R"(invalid type: string "workspace", expected struct Workspace)"},
      {"empty text", reasons<Workspace>(" "), "EOF while parsing a value",
       "unparsed: EOF while parsing a value"},
  };
  testing::expect_reasons(cases);
}

TEST(WorkspaceDocument, MapsAreWrittenInKeyOrderAndLaterKeysWin) {
  Workspace w;
  w.studyViews["z"] = Navigation{};
  w.studyViews["a"] = Navigation{Screen::viewer, {}, 1, true, true, true};
  const std::string text = json::to_json(w);
  EXPECT_LT(text.find(R"("a":)"), text.find(R"("z":)"));
  // The default navigation comes first and `kNavigation` second under the same key, so finding
  // `viewer` shows that the later one replaced it.
  auto doc = read_text(
      document_with("", R"("k":)" + json::to_json(Navigation{}) + R"(,"k":)" + kNavigation));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->studyViews.size(), 1u);
  EXPECT_EQ(doc->studyViews.at("k").screen, Screen::viewer);
}

TEST(WorkspaceDocument, OneBadItemFailsTheWholeDocument) {
  std::string text = json::to_json(sample::large_workspace(1000));
  // The untouched text must read first, so that the failure below can come from nothing but the
  // edit.
  ASSERT_TRUE(read_text(text));
  // Including `"target":` ties the match to the annotation itself, and the replacement takes out
  // its `id` while the JSON stays well-formed.
  const std::string needle = R"("id":"ann-617","target":)";
  const std::size_t at = text.find(needle);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, needle.size(), R"("target":)");
  auto doc = read_text(text);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().reason, "missing field `id`");
}

TEST(WorkspaceDocument, ReadingStopsJustBehindTheDocument) {
  // The manifest reader goes on from there.
  const std::string doc = document_with("");
  const std::string text = " " + doc + R"( ,"files":[]})";
  json::TextReader r(text);
  ASSERT_TRUE(read_workspace_json(r));
  // The extra one is the leading space; the space and comma behind the document are still unread.
  EXPECT_EQ(r.position(), doc.size() + 1);
}

}  // namespace
}  // namespace lumivane::workspace
