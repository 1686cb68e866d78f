/*
 * Drives the workspace store on a library opened in a temporary directory and checks what remains
 * in its two tables. Lists such as annotations or screenings are rows of workspace_items, one to a
 * record, while navigation, the two view maps and the scan review are single documents in
 * workspace_kv. A test writes through the store's functions, or puts raw text and refused
 * statements into the same database through SQL, then compares what loads with the rows left.
 * Several cases turn on one rule: text that does not read as a record is reported and kept until a
 * write names it or it is discarded.
 */
#include "core/workspace/workspace_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/library/workspace_rows.h"
#include "protocol/json/json.h"
#include "protocol/scan_review/checkpoint.h"
#include "protocol/services/orvex.h"
#include "tests/core/library/library_fixture.h"
#include "tests/protocol/scan_review/sample_review.h"
#include "tests/protocol/workspace/sample_workspace.h"

namespace lumivane::core::workspace {
namespace {

using namespace ::lumivane::workspace;  // the records

using core::library::testing::Catalogue;
using core::library::testing::open_or_fail;

// An empty label falls back to the id, so ids() prints such a mark as its bare id and a test that
// sets no label compares ids alone.
Annotation annotation(const std::string& id, const std::string& label = "") {
  Annotation a;
  a.id = id;
  a.target = {"S", "S.1", "S.1.1", 1};
  a.label = label.empty() ? id : label;
  a.color = "#ffcc80";
  a.points = {{0, 0, 0}, {1, 1, 1}};
  a.normal = {0, 0, 1};
  return a;
}

std::vector<Annotation> annotations(std::initializer_list<const char*> ids) {
  std::vector<Annotation> out;
  for (const char* id : ids) out.push_back(annotation(id));
  return out;
}

// The ids of a list, then its labels: "A B" for ids, "A:x B:y" when labels differ.
std::string ids(const std::vector<Annotation>& list) {
  std::string out;
  for (const Annotation& a : list) {
    if (!out.empty()) out += ' ';
    out += a.id;
    if (a.label != a.id) out += ":" + a.label;
  }
  return out;
}

json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// A screening as the screening service saves it.
json::Value saved_screening(const std::string& id) {
  // Only the id varies. The result is dereferenced unchecked, so the fields must stay ones that
  // can be written as JSON.
  services::OrvexScreen s;
  s.id = id;
  s.studyUID = "S";
  s.seriesId = "S.1";
  s.source = std::string(64, 'a');
  s.model = "orvex";
  s.createdAt = "2024-05-01T08:30:00.123Z";
  return *services::orvex_screen_to_value(s);
}

// A checkpoint as the scan review saves it.
json::Value saved_review() {
  return *::lumivane::scan_review::scan_review_to_json(
      ::lumivane::scan_review::testing::sample_review());
}

// Each test gets a directory and an open library of its own. catalogue() makes a new Catalogue on
// that directory at each call, so its SQL and its refusals act on the database the library has
// open, and a refusal stays in force after the temporary that set it is gone.
class WorkspaceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = open_or_fail(temp_.path());
    ASSERT_TRUE(library_);
  }
  StudyLibrary& library() { return *library_; }
  Catalogue catalogue() { return Catalogue(temp_.path()); }

  Workspace load() {
    // A failed load marks the test as failed but hands back an empty Workspace, so the caller
    // still runs its own checks.
    auto loaded = load_workspace_state(library());
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? std::move(*loaded) : Workspace{};
  }
  std::string stored_annotations() { return ids(load().annotations); }
  std::vector<json::Value> stored_screenings() {
    // Reads the bodies as JSON values and not as typed records, so items that do not read as
    // screenings are seen here too.
    auto bodies = core::library::load_workspace_section(library(), "orvexScreens");
    EXPECT_TRUE(bodies) << bodies.error().message;
    return bodies ? std::move(*bodies) : std::vector<json::Value>{};
  }
  void replace(const std::vector<Annotation>& list) {
    auto done = replace_annotation_items(library(), list);
    ASSERT_TRUE(done) << done.error().message;
  }
  // Stores a row the typed layer would never write.
  void plant(const std::string& section, const std::string& id, const std::string& body) {
    catalogue().execute("INSERT INTO workspace_items (section, id, study_uid, body) VALUES ('" +
                        section + "', '" + id + "', 'S', '" + body + "')");
  }

  // Members are destroyed in reverse order, so library_ is closed before temp_ goes; swapping the
  // two lines would end the directory while the library is still open.
  lumivane::testing::TempDir temp_;
  std::unique_ptr<StudyLibrary> library_;
};

TEST_F(WorkspaceStoreTest, ReplaceKeepsTheOrderOfRowsAlreadyStored) {
  replace(annotations({"A", "B"}));
  // Both ids already have rows, so the new order of the list changes nothing and the rows read
  // back as "A B".
  replace(annotations({"B", "A"}));
  EXPECT_EQ(stored_annotations(), "A B");
  // Dropping A deletes its row. When A returns it gets a new row after B, hence "B A".
  replace(annotations({"B"}));
  replace(annotations({"B", "A"}));
  EXPECT_EQ(stored_annotations(), "B A");

  // The same list again writes nothing: with every insert (and so every upsert) refused
  // it still succeeds.
  catalogue().refuse("INSERT", "workspace_items");
  replace(annotations({"B", "A"}));
  EXPECT_EQ(stored_annotations(), "B A");
}

TEST_F(WorkspaceStoreTest, AnIdGivenTwiceEndsAsOneRowHoldingTheLaterRecord) {
  // The row already holds "second" before the list with two A records arrives. A writer that
  // compared each record with the body stored before the call would write "first" and then skip
  // "second" as unchanged; the result must still be "A:second".
  replace({annotation("A", "second")});
  replace({annotation("A", "first"), annotation("B"), annotation("A", "second")});
  EXPECT_EQ(stored_annotations(), "A:second B");
}

TEST_F(WorkspaceStoreTest, AnEmptyListEmptiesOnlyItsSection) {
  replace(annotations({"A"}));
  const ImageNote note{"N", {"S", "S.1", "S.1.1", 1}, std::nullopt, "text", ""};
  ASSERT_TRUE(replace_note_items(library(), std::vector{note}));
  replace({});
  const Workspace w = load();
  EXPECT_TRUE(w.annotations.empty());
  EXPECT_EQ(w.notes, std::vector{note});
}

TEST_F(WorkspaceStoreTest, RowsTakeTheirStudyFromTheRecord) {
  Report with{"R1", "S", std::nullopt, {}, "", std::nullopt, ""};
  Report without{"R2", std::nullopt, std::nullopt, {}, "", std::nullopt, ""};
  ASSERT_TRUE(replace_report_items(library(), std::vector{with, without}));
  EXPECT_EQ(catalogue().column("SELECT coalesce(study_uid, 'NULL') FROM workspace_items "
                               "WHERE section = 'reports' ORDER BY rowid"),
            (std::vector<std::string>{"S", "NULL"}));
  auto listed = list_report_items(library());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector{with, without}));
}

TEST_F(WorkspaceStoreTest, ScreeningsWithoutAnIdAreNotCollapsed) {
  // Four shapes: a full screening, an object with no id, one whose id is a number, and an array.
  // The last three have no text id to be keyed by and must still get a row each. The study is
  // taken from a studyUID member where there is one, giving "S" twice and then NULL twice.
  const std::vector<json::Value> screens = {saved_screening("s1"),
                                            parse(R"({"studyUID":"S","score":2})"),
                                            parse(R"({"id":7,"score":3})"), parse(R"([4])")};
  ASSERT_TRUE(replace_orvex_screen_items(library(), screens));
  EXPECT_EQ(stored_screenings(), screens);
  EXPECT_EQ(catalogue().column("SELECT coalesce(study_uid, 'NULL') FROM workspace_items "
                               "ORDER BY rowid"),
            (std::vector<std::string>{"S", "S", "NULL", "NULL"}));

  // Unchanged results keep their rows; only the removed one that reads as a screening
  // goes (one that does not is kept, as in every section).
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(replace_orvex_screen_items(library(), std::vector{screens[3], screens[1]}));
  ::testing::internal::GetCapturedStderr();
  // The list left out screens[0] and screens[2] and gave the other two in reverse. screens[0] is
  // deleted, screens[2] stays because it does not read as a screening, and the survivors keep
  // their stored order 1, 2, 3.
  EXPECT_EQ(stored_screenings(), (std::vector{screens[1], screens[2], screens[3]}));
}

TEST_F(WorkspaceStoreTest, RowsThatDoNotReadAreLeftOutOfReadsAndKeptByReplaces) {
  replace(annotations({"A"}));
  plant("annotations", "odd", R"({"id":"odd","tool":"Pencil"})");
  replace(annotations({"A", "C"}));
  plant("notes", "n", "[1]");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(stored_annotations(), "A C");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "workspace: left out stored items that do not read as records: annotations 1, "
            "notes 1\n");

  // The page never saw the row, so leaving it out of a save is no request to delete it.
  ::testing::internal::CaptureStderr();
  replace({});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "workspace: kept 1 stored annotations item(s) that do not read as records, rather "
            "than delete them\n");
  EXPECT_EQ(catalogue().column("SELECT id FROM workspace_items WHERE section = 'annotations'"),
            std::vector<std::string>{"odd"});

  // A record with its id replaces it.
  replace(annotations({"odd"}));
  EXPECT_EQ(stored_annotations(), "odd");
}

// One record of any section cut short costs only itself: the rest loads as before, the
// damaged one is named and can be discarded, and a record that reads cannot.
TEST_F(WorkspaceStoreTest, ADamagedRecordCostsOnlyItself) {
  Workspace saved = sample::large_workspace(1000);  // three or more of each list
  for (std::size_t i = 0; i < saved.orvexScreens.size(); ++i) {
    saved.orvexScreens[i] = saved_screening("screen-" + std::to_string(i));
  }
  saved.scanReview = saved_review();
  ASSERT_TRUE(store_workspace_sections(library(), saved));  // as the load orders them
  // What loads back, not the workspace that was saved, is the baseline: each case starts from a
  // copy of it and takes away what the damage should cost.
  const Workspace whole = load();
  ASSERT_GE(whole.segmentations.size(), 3u);
  ASSERT_GE(whole.orvexScreens.size(), 3u);
  ASSERT_TRUE(whole.scanReview);
  const std::string segmentation_id = whole.segmentations[1].id;
  // Ids in the sample count from 0, so "ann-1", "key-1" and the like are the second entry, at
  // begin() + 1.
  auto drop_second = [](auto& list) { list.erase(list.begin() + 1); };
  // An empty id means the section is a document in workspace_kv; otherwise id names a row of
  // workspace_items. The sentence is the exact text expected for the damage, and left_out turns
  // the undamaged workspace into what must load.
  struct Case {
    std::string section;
    std::string id;
    std::string sentence;
    std::function<void(Workspace&)> left_out;
  };
  const Case cases[] = {
      {"annotations", "ann-1", R"(A saved mark could not be read and is left out: "ann-1".)",
       [&](Workspace& w) { drop_second(w.annotations); }},
      {"keyImages", "key-1", R"(A saved key image could not be read and is left out: "key-1".)",
       [&](Workspace& w) { drop_second(w.keyImages); }},
      {"notes", "note-1", R"(A saved note could not be read and is left out: "note-1".)",
       [&](Workspace& w) { drop_second(w.notes); }},
      {"reports", "report-1", R"(A saved report could not be read and is left out: "report-1".)",
       [&](Workspace& w) { drop_second(w.reports); }},
      {"segmentations", segmentation_id,
       "A saved segmentation could not be read and is left out: \"" + segmentation_id + "\".",
       [&](Workspace& w) { drop_second(w.segmentations); }},
      {"orvexScreens", "screen-1",
       R"(A saved screening could not be read and is left out: "screen-1".)",
       [&](Workspace& w) { drop_second(w.orvexScreens); }},
      {"navigation", "", "The saved screen layout could not be read and is left out.",
       [](Workspace& w) { w.navigation = default_navigation(); }},
      {"studyViews", "", "The saved views of the studies could not be read and are left out.",
       [](Workspace& w) { w.studyViews.clear(); }},
      {"seriesViews", "", "The saved views of the series could not be read and are left out.",
       [](Workspace& w) { w.seriesViews.clear(); }},
      {"scanReview", "", "The saved scan review could not be read and is left out.",
       [](Workspace& w) { w.scanReview.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Stored afresh, so that every record has its first place again.
    catalogue().execute("DELETE FROM workspace_items");
    // Documents were not deleted above: storing writes each again under its key, which also
    // restores the one the case before discarded.
    ASSERT_TRUE(store_workspace_sections(library(), saved));
    // The stored text cut in half, as a write that never ended leaves it.
    if (c.id.empty()) {
      // SQLite divides whole numbers here, so a body of 7 characters such as {"a":1} keeps its
      // first 3, {"a, which no longer parses.
      catalogue().execute(
          "UPDATE workspace_kv SET body = substr(body, 1, length(body) / 2) "
          "WHERE key = '" +
          c.section + "'");
    } else {
      catalogue().execute(
          "UPDATE workspace_items SET body = substr(body, 1, length(body) / 2) "
          "WHERE section = '" +
          c.section + "' AND id = '" + c.id + "'");
    }
    Workspace expected = whole;
    c.left_out(expected);

    auto loaded = load_workspace_records(library());
    ASSERT_TRUE(loaded) << loaded.error().message;
    // (What else of a record cut short still names it: record_damage_test.cpp.)
    ASSERT_EQ(loaded->damaged.size(), 1u);
    const DamagedRecord& named = loaded->damaged[0];
    EXPECT_EQ(std::tie(named.section, named.id, named.sentence),
              std::tie(c.section, c.id, c.sentence));
    // A bare EXPECT_TRUE on == keeps a mismatch from printing two large workspaces.
    EXPECT_TRUE(loaded->workspace == expected);

    // Only the damaged record goes; asked for a record that reads, nothing does.
    ASSERT_TRUE(discard_damaged_record(library(), "annotations", "ann-2"));
    ASSERT_TRUE(discard_damaged_record(library(), c.section, c.id));
    auto after = load_workspace_records(library());
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(after->damaged.empty());
    EXPECT_TRUE(after->workspace == expected);
    const std::string left = c.id.empty()
                                 ? "SELECT key FROM workspace_kv WHERE key = '" + c.section + "'"
                                 : "SELECT id FROM workspace_items WHERE section = '" + c.section +
                                       "' AND id = '" + c.id + "'";
    EXPECT_TRUE(catalogue().column(left).empty());
  }
}

// A screening stored under the empty id, as older versions stored one without an id, is
// an item all the same: discarding it removes that row and no document.
TEST_F(WorkspaceStoreTest, ADamagedItemWithAnEmptyIdIsDiscardedAsAnItem) {
  // The same empty id stands for a whole document in other damaged records, so the section must
  // decide which table is meant.
  plant("orvexScreens", "", "{\"id\":");
  // A stored document gives the discard something to delete wrongly; it must survive.
  ASSERT_TRUE(put_navigation_kv(library(), default_navigation()));
  auto loaded = load_workspace_records(library());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->damaged.size(), 1u);
  EXPECT_EQ(loaded->damaged[0].section, "orvexScreens");
  ASSERT_TRUE(discard_damaged_record(library(), "orvexScreens", ""));
  EXPECT_TRUE(catalogue().column("SELECT id FROM workspace_items").empty());
  EXPECT_EQ(catalogue().column("SELECT key FROM workspace_kv"),
            std::vector<std::string>{"navigation"});
}

TEST_F(WorkspaceStoreTest, AnEmptyLibraryLoadsAsTheDefaultWorkspace) {
  const Workspace w = load();
  Workspace want;
  want.navigation = default_navigation();
  EXPECT_EQ(w, want);
  EXPECT_EQ(json::to_json(w.navigation),
            R"({"screen":"library","slots":[null,null],"active":0,"split":false,)"
            R"("sidebar":true,"inspector":true})");
}

TEST_F(WorkspaceStoreTest, DocumentsOfTheWrongShapeAreNamedAndLoadAsTheirDefaults) {
  // Three documents are wrong as a whole. seriesViews is a proper object whose entry "a" is not a
  // view, so the damage is named by that key and not for the whole section.
  ASSERT_TRUE(core::library::put_workspace_document(library(), "navigation", json::Value(nullptr)));
  ASSERT_TRUE(core::library::put_workspace_document(library(), "studyViews", parse("[]")));
  ASSERT_TRUE(core::library::put_workspace_document(library(), "seriesViews", parse(R"({"a":1})")));
  ASSERT_TRUE(core::library::put_workspace_document(library(), "scanReview", parse("[1]")));
  auto loaded = load_workspace_records(library());
  ASSERT_TRUE(loaded) << loaded.error().message;
  Workspace w = loaded->workspace;
  EXPECT_EQ(w.navigation, default_navigation());
  EXPECT_TRUE(w.studyViews.empty());
  EXPECT_TRUE(w.seriesViews.empty());
  EXPECT_FALSE(w.scanReview);
  EXPECT_EQ(*get_saved_views_kv(library()), SeriesViews{});
  // Two vectors are compared, so the order counts: the scan review first, then navigation and the
  // two maps.
  const std::vector<DamagedRecord> named = {
      {"scanReview", "", "The saved scan review could not be read and is left out."},
      {"navigation", "", "The saved screen layout could not be read and is left out."},
      {"studyViews", "", "The saved views of the studies could not be read and are left out."},
      {"seriesViews", "a", R"(A saved view of a series could not be read and is left out: "a".)"},
  };
  EXPECT_EQ(loaded->damaged, named);

  // Stored again, the workspace holds what it loaded as, but for the view, the map and
  // the checkpoint that do not read, which stay for the user to discard.
  ASSERT_TRUE(store_workspace_sections(library(), w));
  // Only navigation is overwritten, null giving way to the default. The other three bodies stand
  // exactly as they were put, though w held empty values for them.
  EXPECT_EQ(catalogue().column("SELECT key || '=' || body FROM workspace_kv ORDER BY key"),
            (std::vector<std::string>{
                "navigation=" + json::to_json(default_navigation()),
                "scanReview=[1]",
                R"(seriesViews={"a":1})",
                "studyViews=[]",
            }));
}

// A record that does not read stays when a write leaves it out: a replace of the
// screenings, a view map without its key, a workspace stored without a checkpoint. A
// write that names it replaces it.
TEST_F(WorkspaceStoreTest, WritesThatLeaveOutARecordThatDoesNotReadKeepIt) {
  const SavedView view{{"S", "S.1", "S.1.1", 2}, std::nullopt};
  plant("orvexScreens", "odd", R"({"id":"odd","studyUID":[]})");
  ASSERT_TRUE(core::library::put_workspace_document(
      library(), "seriesViews", parse(R"({"odd":{"target":1},"old":{"target":7}})")));
  ASSERT_TRUE(
      core::library::put_workspace_document(library(), "scanReview", parse(R"({"options":"x"})")));
  Workspace w;
  w.navigation = default_navigation();
  w.orvexScreens = {saved_screening("s1")};
  w.seriesViews["new"] = view;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store_workspace_sections(library(), w));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(catalogue().column("SELECT id FROM workspace_items ORDER BY rowid"),
            (std::vector<std::string>{"odd", "s1"}));
  // The view map is merged, "new" beside the two kept entries, and the checkpoint stays although w
  // has none. studyViews is written even when empty.
  EXPECT_EQ(catalogue().column("SELECT key || '=' || body FROM workspace_kv ORDER BY key"),
            (std::vector<std::string>{
                "navigation=" + json::to_json(default_navigation()),
                R"(scanReview={"options":"x"})",
                R"(seriesViews={"new":)" + json::to_json(view) +
                    R"(,"odd":{"target":1},"old":{"target":7}})",
                "studyViews={}",
            }));

  // The page's own value of the map replaces the view it names and keeps the others.
  ::testing::internal::CaptureStderr();
  // The page's map lists neither "new" nor "old". "new" reads as a view, so its absence deletes
  // it; "old" does not read and stays. The value under "odd" is taken although it does not read
  // either.
  ASSERT_TRUE(put_page_document(library(), "seriesViews", parse(R"({"odd":{"target":2}})")));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(catalogue().column("SELECT body FROM workspace_kv WHERE key = 'seriesViews'"),
            std::vector<std::string>{R"({"odd":{"target":2},"old":{"target":7}})"});
  // A value that is not an object has no keys to merge, so it replaces the body whole, unreadable
  // entries included.
  ASSERT_TRUE(put_page_document(library(), "seriesViews", parse("[1]")));
  EXPECT_EQ(catalogue().column("SELECT body FROM workspace_kv WHERE key = 'seriesViews'"),
            std::vector<std::string>{"[1]"});

  // A checkpoint that reads goes with a workspace stored without one.
  w.scanReview = saved_review();
  ASSERT_TRUE(store_workspace_sections(library(), w));
  w.scanReview.reset();
  // The checkpoint stored by the call above reads, so a workspace without one deletes it.
  // {"options":"x"} survived the same kind of call earlier because it did not read.
  ASSERT_TRUE(store_workspace_sections(library(), w));
  EXPECT_TRUE(catalogue().column("SELECT key FROM workspace_kv WHERE key = 'scanReview'").empty());
}

TEST_F(WorkspaceStoreTest, StoreStopsAtTheFirstFailureKeepingWhatCameBefore) {
  ASSERT_TRUE(core::library::put_workspace_document(library(), "scanReview", saved_review()));
  Workspace w = load();
  w.annotations = annotations({"A"});
  w.seriesViews["x"] = SavedView{{"S", "S.1", "S.1.1", 2}, std::nullopt};
  // Dropping the checkpoint asks for a delete, which the refusal of INSERT would not block. Its
  // survival at the end therefore shows that the earlier failure kept the delete from taking
  // effect.
  w.scanReview.reset();
  catalogue().refuse("INSERT", "workspace_kv");  // every document write is an upsert
  const auto stored = store_workspace_sections(library(), w);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, FailureKind::database);
  EXPECT_TRUE(stored.error().message.starts_with("Library database error: "))
      << stored.error().message;
  const Workspace after = load();
  // The mark is there because the lists are written before the documents, and the later failure
  // does not take them back.
  EXPECT_EQ(ids(after.annotations), "A");
  EXPECT_TRUE(after.seriesViews.empty());
  EXPECT_EQ(after.scanReview, saved_review());
}

TEST_F(WorkspaceStoreTest, AFailedReplaceLeavesTheSectionAsItWas) {
  replace(annotations({"A", "B"}));
  // Replacing A and B with C needs an insert and a delete. The delete fails, and "A B" without C
  // shows that no part of the change stayed.
  catalogue().refuse("DELETE", "workspace_items");
  const auto failed = replace_annotation_items(library(), annotations({"C"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FailureKind::database);
  EXPECT_TRUE(failed.error().message.starts_with("Library database error: "))
      << failed.error().message;
  EXPECT_EQ(stored_annotations(), "A B");

  Annotation bad = annotation("D");
  // Infinity has no form in JSON, so the record cannot be written. DELETE is still refused at this
  // point, so getting invalid_data rather than database shows that the error is found before any
  // row is deleted.
  bad.points[0][0] = std::numeric_limits<double>::infinity();
  const auto invalid = replace_annotation_items(library(), std::vector{bad});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, FailureKind::invalid_data);
  EXPECT_TRUE(invalid.error().message.starts_with("Invalid data: ")) << invalid.error().message;
}

TEST_F(WorkspaceStoreTest, WorkspaceRoundTripsThroughTheStore) {
  Workspace w;
  w.scanReview = saved_review();
  w.navigation = default_navigation();
  w.navigation.slots[1] = SavedView{{"S", "S.1", "S.1.1", 3}, std::nullopt};
  w.studyViews["S"] = w.navigation;
  w.seriesViews["S.1"] = *w.navigation.slots[1];
  w.annotations = annotations({"A", "B"});
  w.keyImages.push_back({"K", "Key", *w.navigation.slots[1], "t"});
  w.segmentations.push_back({"G", "S", "S.1", "src", "m", "t", "QUJD", {}});
  w.orvexScreens.push_back(saved_screening("o"));
  ASSERT_TRUE(store_workspace_sections(library(), w));
  EXPECT_EQ(load(), w);

  // A segmentation saved again keeps its place.
  Segmentation second = w.segmentations[0];
  second.id = "H";
  ASSERT_TRUE(save_segmentation_item(library(), second));
  w.segmentations[0].model = "m2";
  // G is saved again after H was added. An update in place leaves G first; a delete and insert
  // would have put it after H.
  ASSERT_TRUE(save_segmentation_item(library(), w.segmentations[0]));
  auto listed = list_segmentation_items(library());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector{w.segmentations[0], second}));
}

TEST_F(WorkspaceStoreTest, StudiesComeFromTheLibraryInItsOrder) {
  using core::library::testing::hash_of;
  using core::library::testing::image;
  const std::vector<core::library::ParsedFile> images = {image("1.1", "ST1", "SE1", hash_of(1)),
                                                         image("1.2", "ST2", "SE2", hash_of(2))};
  core::library::testing::store_files(library(), images);
  ASSERT_TRUE(core::library::add_instances(library(), images, "example-x"));
  ASSERT_TRUE(core::library::set_study_description(library(), "ST2", "Chest"));
  std::vector<WorkspaceStudy> want;
  // The expected order is taken from snapshot_studies, so the test does not fix which study comes
  // first, only that the load agrees with it.
  for (const auto& study : core::library::snapshot_studies(library())) {
    want.push_back({study.id, study.id == "ST2" ? "Chest" : "CT study", "example-x"});
  }
  // Without this, two empty lists would pass the comparison.
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(load().studies, want);
}

TEST(MergeAnnotationsById, FirstPlaceLastRecord) {
  const std::vector<Annotation> saved = {annotation("A", "1"), annotation("B", "1")};
  const std::vector<Annotation> incoming = {annotation("B", "2"), annotation("C", "1"),
                                            annotation("A", "3")};
  // A and B keep their places from the saved list and take the incoming records; C is new and goes
  // to the end. The incoming order B, C, A has no effect on the first two.
  EXPECT_EQ(ids(merge_annotations_by_id(saved, incoming)), "A:3 B:2 C:1");
  // Duplicates within the saved list are merged too, even when nothing comes in.
  const std::vector<Annotation> twice = {annotation("A", "1"), annotation("A", "2")};
  EXPECT_EQ(ids(merge_annotations_by_id(twice, {})), "A:2");
}

}  // namespace
}  // namespace lumivane::core::workspace
