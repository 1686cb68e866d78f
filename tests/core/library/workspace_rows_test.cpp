/*
 * Checks the workspace tables of the library: items kept by section and ID, and single documents
 * kept by key. The tests write through the put, delete, sync and batch calls and read back through
 * the section and document reads, with a Catalogue looking at the raw rows or planting ones that
 * the writers would refuse. Row order matters throughout, since a section reads back in the order
 * its rows were first inserted. The last test reads saved screenings, which are ordinary items
 * with further checks applied on loading.
 */
#include "core/library/workspace_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "protocol/json/json.h"

namespace lumivane::core::library {
namespace {

using testing::Catalogue;
using testing::open_or_fail;

// Makes a JSON string value, so its stored form carries quotes: text("a1") is expected back as
// "\"a1\"".
json::Value text(const char* t) {
  return json::Value(t);
}

// The section's bodies as compact JSON texts, in row order.
std::vector<std::string> section(StudyLibrary& library, std::string_view name) {
  std::vector<std::string> out;
  // This read leaves out bodies that are not JSON, so an empty or shorter list does not by itself
  // mean that the rows are gone.
  auto bodies = load_workspace_section(library, name);
  EXPECT_TRUE(bodies) << bodies.error().message;
  if (bodies) {
    for (const auto& body : *bodies) out.push_back(json::to_json(body));
  }
  return out;
}

// library_ is declared after temp_ and so is destroyed first, which closes the library before its
// directory object goes. SetUp uses a fatal check, and GoogleTest then skips the test body instead
// of letting it use a null library.
class WorkspaceRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = open_or_fail(temp_.path());
    ASSERT_TRUE(library_);
  }
  StudyLibrary& library() { return *library_; }
  // Opens a new connection for each call, which ends with the statement that uses it. Triggers and
  // rows made through it last, as they are in the database file.
  Catalogue catalogue() { return Catalogue(temp_.path()); }
  lumivane::testing::TempDir temp_;
  std::unique_ptr<StudyLibrary> library_;
};

TEST_F(WorkspaceRowsTest, PutKeepsPlaceAndDeleteOfNothingSucceeds) {
  EXPECT_TRUE(section(library(), "notes").empty());
  ASSERT_TRUE(put_workspace_item(library(), "notes", "a", "S", text("a1")));
  ASSERT_TRUE(put_workspace_item(library(), "notes", "b", std::nullopt, text("b1")));
  ASSERT_TRUE(put_workspace_item(library(), "reports", "a", "S", text("other section")));
  // The second put of "a" replaces its body and study but keeps its row, so "a2" still comes
  // before "b1". The "a" in reports is another item, because an ID counts only within its section.
  ASSERT_TRUE(put_workspace_item(library(), "notes", "a", "T", text("a2")));
  EXPECT_EQ(section(library(), "notes"), (std::vector<std::string>{"\"a2\"", "\"b1\""}));
  EXPECT_EQ(catalogue().value("SELECT study_uid FROM workspace_items WHERE id = 'a' AND "
                              "section = 'notes'"),
            "T");

  ASSERT_TRUE(delete_workspace_item(library(), "notes", "a"));
  // Deleting an ID that has no row is a success and leaves the other rows alone.
  ASSERT_TRUE(delete_workspace_item(library(), "notes", "never there"));
  EXPECT_EQ(section(library(), "notes"), std::vector<std::string>{"\"b1\""});
  EXPECT_EQ(section(library(), "reports"), std::vector<std::string>{"\"other section\""});
}

TEST_F(WorkspaceRowsTest, SyncWritesOnlyWhatChanged) {
  const WorkspaceRow first[] = {
      {"a", "S", text("a1")}, {"b", "S", text("b1")}, {"c", "S", text("c1")}};
  // The rows given are the whole wanted content of the section: the sync inserts, updates and
  // deletes until the table matches.
  ASSERT_TRUE(sync_workspace_section(library(), "annotations", first));
  ASSERT_TRUE(put_workspace_item(library(), "notes", "keep", std::nullopt, text("note")));
  EXPECT_EQ(section(library(), "annotations"),
            (std::vector<std::string>{"\"a1\"", "\"b1\"", "\"c1\""}));

  // "b" changes in place; "a" keeps its body, so its new study UID is not written; "c"
  // goes; "d" lands at the end.
  const WorkspaceRow second[] = {
      {"d", "S", text("d1")}, {"b", "S", text("b2")}, {"a", "T", text("a1")}};
  ASSERT_TRUE(sync_workspace_section(library(), "annotations", second));
  EXPECT_EQ(section(library(), "annotations"),
            (std::vector<std::string>{"\"a1\"", "\"b2\"", "\"d1\""}));
  // Still "S" although the call gave "T": the comparison is on the body alone, so a changed study
  // UID is not stored by itself.
  EXPECT_EQ(catalogue().value("SELECT study_uid FROM workspace_items WHERE id = 'a'"), "S");

  // An empty list clears the section, and only that section: the note stays.
  ASSERT_TRUE(sync_workspace_section(library(), "annotations", {}));
  EXPECT_TRUE(section(library(), "annotations").empty());
  EXPECT_EQ(section(library(), "notes"), std::vector<std::string>{"\"note\""});
}

TEST_F(WorkspaceRowsTest, SyncOfAnIdGivenTwiceKeepsTheLaterBody) {
  // The stored body equals the later one: the earlier must not be what remains.
  const WorkspaceRow stored[] = {{"a", "S", text("a2")}};
  ASSERT_TRUE(sync_workspace_section(library(), "notes", stored));
  // Comparing each entry with the body stored at the start would write "a1" as a change and then
  // skip "a2" as unchanged, leaving "a1". The later entry for an ID has to win before anything is
  // compared.
  const WorkspaceRow twice[] = {
      {"a", "S", text("a1")}, {"n", "S", text("n1")}, {"a", "S", text("a2")}};
  ASSERT_TRUE(sync_workspace_section(library(), "notes", twice));
  EXPECT_EQ(section(library(), "notes"), (std::vector<std::string>{"\"a2\"", "\"n1\""}));

  // The same rule for an ID with no row yet: one row results, with the second body.
  const WorkspaceRow fresh[] = {{"x", "S", text("x1")}, {"x", "S", text("x2")}};
  ASSERT_TRUE(sync_workspace_section(library(), "reports", fresh));
  EXPECT_EQ(section(library(), "reports"), std::vector<std::string>{"\"x2\""});
}

TEST_F(WorkspaceRowsTest, SyncKeepsTheLeftOutRowsThatTheCallerKeeps) {
  const WorkspaceRow first[] = {
      {"a", "S", text("keep me")}, {"b", "S", text("b1")}, {"c", "S", text("keep me too")}};
  ASSERT_TRUE(sync_workspace_section(library(), "notes", first));
  // The predicate is given the stored JSON text, so it has to look for the opening quote too.
  const auto keep = [](std::string_view body) { return body.starts_with("\"keep"); };
  const WorkspaceRow second[] = {{"d", "S", text("d1")}};
  auto kept = sync_workspace_section(library(), "notes", second, keep);
  ASSERT_TRUE(kept) << kept.error().message;
  // Counts the rows that were left out of the call but kept, here "a" and "c"; "b" was deleted and
  // "d" is new.
  EXPECT_EQ(*kept, 2u);
  EXPECT_EQ(section(library(), "notes"),
            (std::vector<std::string>{"\"keep me\"", "\"keep me too\"", "\"d1\""}));
  // Without a predicate nothing left out is kept, so the same call now removes "a" and "c".
  EXPECT_EQ(*sync_workspace_section(library(), "notes", second), 0u);
  EXPECT_EQ(section(library(), "notes"), std::vector<std::string>{"\"d1\""});
}

TEST_F(WorkspaceRowsTest, DocumentsArePutReadAndRemoved) {
  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // there is a document. A missing key is a success with nothing inside.
  auto missing = get_workspace_document(library(), "navigation");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Putting no value removes the document, and succeeds when there is none to remove.
  ASSERT_TRUE(put_workspace_document(library(), "navigation", std::nullopt));

  json::Object object;
  // "z" goes in before "a" to show that keys are stored in insertion order and not sorted. The
  // accented letter is stored as itself, not as an escape.
  object.insert_or_assign("z", json::Value(std::uint64_t{1}));
  object.insert_or_assign("a", json::Value("é"));
  ASSERT_TRUE(put_workspace_document(library(), "navigation", json::Value(object)));
  EXPECT_EQ(catalogue().value("SELECT body FROM workspace_kv"), "{\"z\":1,\"a\":\"é\"}");
  auto stored = get_workspace_document(library(), "navigation");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, json::Value(object));

  ASSERT_TRUE(put_workspace_document(library(), "navigation", std::nullopt));
  EXPECT_FALSE(*get_workspace_document(library(), "navigation"));
}

TEST_F(WorkspaceRowsTest, BatchDeletesFirstAndIsStoredWholeOrNotAtAll) {
  ASSERT_TRUE(put_workspace_item(library(), "keyImages", "k", "S", text("old")));
  ASSERT_TRUE(put_workspace_item(library(), "keyImages", "gone", "S", text("old")));
  // "k" is both deleted and put in one batch. It survives as "new" only because the deletes run
  // first; the other way round the section would end up empty.
  const ItemDelete deletes[] = {{"keyImages", "k"}, {"keyImages", "gone"}};
  const ItemPut puts[] = {{"keyImages", "k", "S", text("new")}};
  const DocumentPut documents[] = {{"scanReview", text("checkpoint")}};
  ASSERT_TRUE(commit_workspace_batch(library(), documents, puts, deletes));
  EXPECT_EQ(section(library(), "keyImages"), std::vector<std::string>{"\"new\""});
  EXPECT_EQ(json::to_json(**get_workspace_document(library(), "scanReview")), "\"checkpoint\"");

  // The document fails after the item went in: the item goes too.
  catalogue().refuse("UPDATE", "workspace_kv");
  const ItemPut more[] = {{"keyImages", "m", "S", text("more")}};
  const DocumentPut again[] = {{"scanReview", text("later")}};
  const auto failed = commit_workspace_batch(library(), again, more, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Library database error: "))
      << failed.error().message;
  EXPECT_EQ(failed.error().kind, core::FailureKind::database);
  EXPECT_EQ(section(library(), "keyImages"), std::vector<std::string>{"\"new\""});
  EXPECT_EQ(json::to_json(**get_workspace_document(library(), "scanReview")), "\"checkpoint\"");
}

TEST_F(WorkspaceRowsTest, BodiesThatDoNotReadBackAreInvalidData) {
  // A body the writer could not give back as it is: nothing of the call is stored.
  const json::Value not_finite(std::nan(""));
  EXPECT_TRUE(put_workspace_item(library(), "notes", "x", std::nullopt, not_finite)
                  .error()
                  .message.starts_with("Invalid data: "));
  // "y" is valid and stands first, so storing items one by one until one fails would leave it in
  // the section.
  const ItemPut puts[] = {{"notes", "y", std::nullopt, text("fine")},
                          {"notes", "z", std::nullopt, not_finite}};
  EXPECT_TRUE(commit_workspace_batch(library(), {}, puts, {})
                  .error()
                  .message.starts_with("Invalid data: "));
  const WorkspaceRow rows[] = {{"y", std::nullopt, not_finite}};
  EXPECT_TRUE(sync_workspace_section(library(), "notes", rows)
                  .error()
                  .message.starts_with("Invalid data: "));
  EXPECT_TRUE(section(library(), "notes").empty());

  // A stored body that is not JSON costs only itself: the section's reads leave it out
  // and name it. A document that is not JSON fails its read.
  ASSERT_TRUE(put_workspace_item(library(), "notes", "good", std::nullopt, text("good")));
  // Written by SQL, since the library's own put would not store such a body. It goes in between
  // two good items to show that reading carries on past it.
  catalogue().execute(
      "INSERT INTO workspace_items (section, id, body) VALUES ('notes', 'bad', '{oops')");
  ASSERT_TRUE(put_workspace_item(library(), "notes", "after", std::nullopt, text("after")));
  catalogue().execute("INSERT INTO workspace_kv (key, body) VALUES ('studyViews', '[1,')");
  EXPECT_EQ(section(library(), "notes"), (std::vector<std::string>{R"("good")", R"("after")"}));
  // Unlike the plain load, this read also returns the unreadable rows with their ID and raw text,
  // so a caller can tell a damaged item from a missing one.
  const auto read = read_workspace_section(library(), "notes");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[1].id, "after");
  ASSERT_EQ(read->unreadable.size(), 1u);
  EXPECT_EQ(read->unreadable[0].id, "bad");
  EXPECT_EQ(read->unreadable[0].text, "{oops");
  const auto broken = get_workspace_document(library(), "studyViews");
  EXPECT_TRUE(broken.error().message.starts_with("Invalid data: "));
  EXPECT_EQ(broken.error().kind, core::FailureKind::invalid_data);
}

// Builds a record that passes the loading checks, so a test can spoil one field and know what
// caused the refusal.
services::OrvexScreen screening(std::string id, std::string series, std::string source) {
  services::OrvexScreen screen;
  screen.id = std::move(id);
  screen.studyUID = "1.2.3";
  screen.seriesId = std::move(series);
  screen.source = std::move(source);
  screen.model = "orvex-1";
  screen.seconds = 2.5;
  screen.createdAt = "2024-05-01T08:30:00.123Z";
  screen.labels = "H4sI";
  return screen;
}

void put_screening(StudyLibrary& library, const services::OrvexScreen& screen) {
  // The conversion does not apply every loading check: the record with the overlong model gets
  // through here and is left out only when it is read.
  auto body = services::orvex_screen_to_value(screen);
  ASSERT_TRUE(body) << body.error().message();
  ASSERT_TRUE(put_workspace_item(library, "orvexScreens", screen.id, screen.studyUID, *body));
}

TEST_F(WorkspaceRowsTest, SavedScreeningsThatDoNotPassTheirChecksAreLeftOut) {
  const auto first = screening("s1", "series-1", std::string(64, 'a'));
  auto too_long = screening("s2", "series-1", std::string(64, 'a'));
  too_long.model = std::string(201, 'm');
  const auto second = screening("s3", "series-1", std::string(64, 'b'));
  put_screening(library(), first);
  put_screening(library(), too_long);
  // Valid JSON but a plain string, so it passes the section's read and fails as a screening.
  ASSERT_TRUE(put_workspace_item(library(), "orvexScreens", "s4", std::nullopt, text("no record")));
  put_screening(library(), second);

  const auto screens = load_orvex_screens(library());
  ASSERT_TRUE(screens) << screens.error().message;
  EXPECT_EQ(*screens, (std::vector<services::OrvexScreen>{first, second}));
  // The first and second screenings share a series and differ in source, so the lookup has to
  // match both to find the second.
  EXPECT_EQ(*find_saved_orvex_screen(library(), "series-1", std::string(64, 'b')), second);
  // No match is a successful answer with nothing in it, not an error.
  EXPECT_FALSE(*find_saved_orvex_screen(library(), "series-2", std::string(64, 'b')));

  // One that is not JSON costs only itself.
  catalogue().execute(
      "INSERT INTO workspace_items (section, id, body) VALUES ('orvexScreens', 'bad', '{')");
  const auto after_bad = load_orvex_screens(library());
  ASSERT_TRUE(after_bad) << after_bad.error().message;
  EXPECT_EQ(*after_bad, (std::vector<services::OrvexScreen>{first, second}));
}

}  // namespace
}  // namespace lumivane::core::library
