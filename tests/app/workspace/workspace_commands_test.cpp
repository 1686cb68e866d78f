/*
 * Sends the workspace commands through the test application and compares their answers with what
 * the library then holds. Parts are saved with `workspace_put` and read back as one `Workspace`
 * with `workspace_load`. Segmentations are not a part that can be put, so the tests save them
 * through the store's own functions. The last tests cut a stored record short to see it reported
 * and discarded, and check the change event.
 */
#include "app/workspace/workspace_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workspace/workspace_store.h"
#include "tests/app/app_fixture.h"
#include "tests/app/workspace/archive_fixture.h"

namespace lumivane::app {
namespace {

using testing::json_of;
using testing::put;
using testing::rejection;
using testing::TestApp;

// A single object without brackets, so that a case can place it alone or beside a broken record in
// a list.
const std::string kNote =
    R"({"id":"n1","target":{"studyUID":"S","seriesUID":"S.1","instanceUID":"S.1.1","frame":1},)"
    R"("text":"A note","updatedAt":"2024-01-01"})";

workspace::Workspace load(TestApp& t) {
  const CommandReply reply = t.call("workspace_load");
  // The checks here are EXPECT, as gtest's ASSERT macros need a function that returns void. After
  // a failure the caller goes on with an empty workspace.
  EXPECT_TRUE(reply.ok) << reply.json;
  auto w = json::from_json<workspace::Workspace>(reply.json);
  EXPECT_TRUE(w) << reply.json;
  return w ? std::move(*w) : workspace::Workspace{};
}

// The reader's message for the value read as the part's records.
template <class T>
std::string reader_message(std::string_view value) {
  // The expected text comes from the reader itself, so the cases stay right if its wording
  // changes. The value must be one that fails to read, since `error()` is taken unchecked.
  return json::from_value<std::vector<T>>(json_of(value)).error().message();
}

TEST(WorkspaceCommands, PutAnswersNullOrOneSentence) {
  TestApp t;
  // The first note reads and the second lacks most of its fields, which must refuse the whole
  // list.
  const std::string bad_note = R"([)" + kNote + R"(,{"id":"n2"}])";
  const struct {
    std::string part;
    std::string value;
    std::string want;
  } cases[] = {
      {"notes", "[" + kNote + "]", "null"},
      {"notes", "{}", "Invalid notes: " + reader_message<workspace::ImageNote>("{}")},
      {"notes", bad_note, "Invalid notes: " + reader_message<workspace::ImageNote>(bad_note)},
      {"keyImages", "[1]", "Invalid keyImages: " + reader_message<workspace::KeyImage>("[1]")},
      {"annotations", "[]", "null"},
      {"reports", "[]", "null"},
      {"Notes", "[]", "Unknown workspace part: Notes"},
      {"segmentations", "[]", "Unknown workspace part: segmentations"},
      {"orvexScreens", "[]", "Unknown workspace part: orvexScreens"},
      {"scanReview", "{}", "Unknown workspace part: scanReview"},
      {"navigation", "null", "null"},
      {"studyViews", "[1,2]", "null"},
      {"seriesViews", R"({"x":{"target":7}})", "null"},
  };
  // The order matters: the good note is saved first, and the two refused puts after it must leave
  // it in place. Part names are case-sensitive, as "Notes" shows. The last three cases are
  // accepted although their values do not fit their types.
  for (const auto& c : cases) EXPECT_EQ(put(t, c.part, c.value), c.want) << c.part << c.value;

  // The failed puts stored nothing; what does not read loads as its default.
  const workspace::Workspace w = load(t);
  ASSERT_EQ(w.notes.size(), 1u);
  EXPECT_EQ(w.notes[0].id, "n1");
  EXPECT_EQ(w.navigation, core::workspace::default_navigation());
  EXPECT_TRUE(w.studyViews.empty());
  EXPECT_TRUE(w.seriesViews.empty());
  // None of the puts above, accepted or refused, sends an event.
  EXPECT_TRUE(t.app().events().empty());

  // A put replaces the whole part, so an empty list clears it.
  EXPECT_EQ(put(t, "notes", "[]"), "null");
  EXPECT_TRUE(load(t).notes.empty());
}

TEST(WorkspaceCommands, LoadLeavesLabelVolumesOutOfTheAnswerOnly) {
  TestApp t;
  const workspace::Segmentation s{"g", "S", "S.1", "src", "model", "t", "QUJDRA==", {}};
  ASSERT_TRUE(core::workspace::save_segmentation_item(*t.state().library, s));
  const workspace::Workspace w = load(t);
  ASSERT_EQ(w.segmentations.size(), 1u);
  // The record is still listed with its other fields, and only its labels are blank.
  EXPECT_EQ(w.segmentations[0].labels, "");
  EXPECT_EQ(w.segmentations[0].model, "model");
  // The store is read directly to show that loading did not blank the saved labels as well.
  auto stored = core::workspace::list_segmentation_items(*t.state().library);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, std::vector{s});
}

TEST(WorkspaceCommands, AnEmptyLibraryLoadsAsTheDefaultWorkspace) {
  TestApp t;
  const CommandReply reply = t.call("workspace_load");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The whole text is compared, so the order of the members and the defaults are fixed here,
  // including the empty lists and the null scan review.
  EXPECT_EQ(reply.json,
            R"({"version":1,"scanReview":null,"navigation":{"screen":"library",)"
            R"("slots":[null,null],"active":0,"split":false,"sidebar":true,"inspector":true},)"
            R"("studyViews":{},"seriesViews":{},"annotations":[],"keyImages":[],"notes":[],)"
            R"("reports":[],"segmentations":[],"orvexScreens":[],"studies":[]})");
}

// A saved segmentation cut short: the workspace loads without it, the page is told of
// it in one sentence, with the study and series its readable start names, and can
// discard it; the other records stay.
TEST(WorkspaceCommands, ADamagedRecordIsNamedAndCanBeDiscarded) {
  TestApp t;
  ASSERT_EQ(put(t, "notes", "[" + kNote + "]"), "null");
  for (const char* id : {"g1", "g2"}) {
    const workspace::Segmentation s{id, "S", "S.1", "src", "model", "t", "QUJDRA==", {}};
    ASSERT_TRUE(core::workspace::save_segmentation_item(*t.state().library, s));
  }
  // Half of the JSON text is left, which no longer parses. The row's section and id are columns of
  // their own and stay intact, so the record can still be found.
  ASSERT_TRUE(t.state().library->lock_connection()->execute(
      "UPDATE workspace_items SET body = substr(body, 1, length(body) / 2) "
      "WHERE section = 'segmentations' AND id = 'g1'"));
  const workspace::Workspace w = load(t);
  ASSERT_EQ(w.segmentations.size(), 1u);
  EXPECT_EQ(w.segmentations[0].id, "g2");
  EXPECT_EQ(w.notes.size(), 1u);
  const CommandReply damaged = t.call("workspace_damaged");
  ASSERT_TRUE(damaged.ok) << rejection(damaged);
  EXPECT_EQ(damaged.json,
            R"([{"section":"segmentations","id":"g1","sentence":"A saved segmentation could )"
            R"(not be read and is left out: \"g1\".","studyUID":"S","seriesId":"S.1"}])");

  // Only a record that does not read is discarded.
  for (const char* id : {"g2", "g1"}) {
    const CommandReply discarded = t.call(
        "workspace_discard", std::string(R"({"section":"segmentations","id":")") + id + R"("})");
    ASSERT_TRUE(discarded.ok) << rejection(discarded);
    EXPECT_EQ(discarded.json, "null");
  }
  EXPECT_EQ(t.call("workspace_damaged").json, "[]");
  // Read from the store and not from `workspace_load`, which would leave a damaged record out
  // anyway.
  auto stored = core::workspace::list_segmentation_items(*t.state().library);
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].id, "g2");
  EXPECT_EQ(load(t).notes.size(), 1u);
}

TEST(WorkspaceCommands, WorkspaceChangedCarriesNull) {
  TestApp t;
  // Called directly, without a command, so the one event seen can only come from this function.
  emit_workspace_changed(t.app());
  const std::vector<events::Event> sent = t.app().events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "workspace-changed");
  EXPECT_EQ(sent[0].payload, "null");
}

}  // namespace
}  // namespace lumivane::app
