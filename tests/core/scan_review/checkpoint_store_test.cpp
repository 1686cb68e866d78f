/*
 * Checks that a review checkpoint and the items of its batches are stored together or not at all.
 * The fixture saves a fresh review at cursor 0, and the tests then save reviews built by
 * advanced() or write rows straight into the database to set up stale, malformed or half-retried
 * states. A save given an expected cursor must find that cursor and the same review id stored,
 * while one given none overwrites whatever is there. The last two tests stand apart from the
 * fixture: one covers the lock held while a guard runs, the other the form of the review's
 * timestamps.
 */
#include "core/scan_review/checkpoint_store.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/scan_review/review_fixture.h"

namespace lumivane::core::scan_review {
namespace {

using ::lumivane::scan_review::ReviewBatch;
using ::lumivane::scan_review::TargetWindow;
using testing::ReviewTest;

constexpr const char* kChanged = "The review checkpoint changed. Reload before resuming.";

// The library, the catalogue access and the item helpers come from ReviewTest, so its SetUp has to
// run before a series can be added.
class CheckpointStoreTest : public ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    add_series("1.1", "1.1.1", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    auto built = build_scan_review(studies(), series_id("1.1.1"), std::nullopt, options());
    ASSERT_TRUE(built) << built.error().message;
    review_ = *built;
    ASSERT_TRUE(save(review_, std::nullopt, std::nullopt));
  }

  std::vector<lumivane::dicom::StudySummary> studies() {
    return core::library::snapshot_studies(*library_);
  }
  // Takes a new snapshot of the studies on each call, so the image check sees the library as it is
  // at that moment.
  std::expected<void, Failure> save(const ScanReview& review,
                                    const std::optional<BatchItems>& items,
                                    std::optional<std::uint64_t> expected) {
    return save_review_checkpoint(*library_, studies(), review, items, expected);
  }
  // The review advanced by one batch of two targets from `cursor`.
  ScanReview advanced(std::uint64_t cursor) {
    // Batches are rebuilt from 0, so cursor 2 gives [0,2) and [2,4) with a new cursor of 4. The
    // argument has to be even: 3 would give batches up to 6 under a cursor of 5.
    ScanReview next = review_;
    next.batches.clear();
    for (std::uint64_t start = 0; start < cursor + 2; start += 2) {
      next.batches.push_back(ReviewBatch{start, start + 2, {}, {}, {}});
    }
    next.cursor = cursor + 2;
    return next;
  }
  Annotation on_image(const std::string& id, int image = 1) {
    return annotation(id, "1.1", "1.1.1", "1.1.1." + std::to_string(image));
  }
  // The closing dash is what keeps the batch at 6 apart from the batch at 60.
  std::string prefix(int cursor) { return "ai-" + review_.id + "-" + std::to_string(cursor) + "-"; }

  // advanced() and prefix() take the review id from here, so it has to stay the review that is
  // stored.
  ScanReview review_;
};

TEST_F(CheckpointStoreTest, LoadsWhatWasSavedAndOverwritesWithoutACursor) {
  auto loaded = load_review_checkpoint(*library_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, review_);

  ScanReview other = review_;
  other.id = "00000000-0000-4000-8000-000000000000";
  ASSERT_TRUE(save(other, std::nullopt, std::nullopt));
  EXPECT_EQ((*load_review_checkpoint(*library_))->id, other.id);
  EXPECT_TRUE(item_ids("annotations").empty());

  // A stored checkpoint that is JSON but not a review loads as none; so does one that is
  // not JSON, which costs only itself.
  catalogue().execute("UPDATE workspace_kv SET body = '{\"id\":1}' WHERE key = 'scanReview'");
  // The outer result tells whether the read worked, the inner optional whether there is a review.
  // An unreadable body is a successful read of nothing.
  auto none = load_review_checkpoint(*library_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  catalogue().execute("UPDATE workspace_kv SET body = '{' WHERE key = 'scanReview'");
  auto broken = load_review_checkpoint(*library_);
  ASSERT_TRUE(broken) << broken.error().message;
  EXPECT_FALSE(*broken);
}

TEST_F(CheckpointStoreTest, RefusalsWriteNothing) {
  // Moves the stored cursor to 2 and leaves one mark, so that a refused save has something it
  // could damage.
  ASSERT_TRUE(save(advanced(0), BatchItems{{on_image(prefix(0) + "m0")}}, 0));
  const std::string before = stored_checkpoint();

  struct Case {
    const char* name;
    ScanReview review;
    std::optional<BatchItems> items;
    std::uint64_t expected;
    std::string failure;
  };
  // The cursor of this review is the right one, 2, so only the id can cause the refusal.
  ScanReview other_id = advanced(2);
  other_id.id = "00000000-0000-4000-8000-000000000000";
  BatchItems gone{{annotation(prefix(2) + "m0", "1.1", "1.1.1", "no.such.image")}};
  const std::vector<Case> cases = {
      {"stale cursor", advanced(6), BatchItems{{on_image(prefix(6) + "m0")}}, 6, kChanged},
      {"other id", other_id, std::nullopt, 2, kChanged},
      // The image check comes first, even when the cursor would pass.
      {"image gone", advanced(2), gone, 2,
       "A source image is no longer in this library. Restore the study before saving these "
       "actions."},
  };
  for (const Case& c : cases) {
    auto saved = save(c.review, c.items, c.expected);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().message, c.failure) << c.name;
    EXPECT_EQ(stored_checkpoint(), before) << c.name;
    // Shows both that the refused batch added no mark and that the mark of the batch at 0 was not
    // cleared away.
    EXPECT_EQ(item_ids("annotations"), std::vector<std::string>{prefix(0) + "m0"}) << c.name;
  }
}

// The optimistic test reads only the stored id and cursor, as a parse would see them.
TEST_F(CheckpointStoreTest, TheStoredIdAndCursorAsAParseSeesThem) {
  const std::string id = "\"" + review_.id + "\"";
  struct Case {
    std::string stored;
    std::string failure;  // empty: the save goes through
  };
  // Of a repeated key the last one counts: cursor 2 then 4 is read as 4 and refused, 4 then 2 is
  // read as 2 and passes. A cursor written as 2.0 or as a string does not match 2. The last two
  // bodies hold a matching id and cursor before the point where they break, so the text has to be
  // checked to its end.
  const std::vector<Case> cases = {
      {"{\"cursor\":2,\"plan\":[{}],\"id\":" + id + "}", ""},
      {"{\"id\":" + id + ",\"cursor\":2,\"cursor\":4}", kChanged},
      {"{\"id\":" + id + ",\"cursor\":4,\"cursor\":2}", ""},
      {"{\"id\":" + id + ",\"cursor\":2.0}", kChanged},
      {"{\"id\":" + id + ",\"cursor\":\"2\"}", kChanged},
      {"{\"id\":" + id + ",\"cursor\":2,\"id\":null}", kChanged},
      {"[" + id + ",2]", kChanged},
      {"{\"id\":" + id + ",\"cursor\":2,\"plan\":[1,]}", "Invalid data: "},
      {"{\"id\":" + id + ",\"cursor\":2} 1", "Invalid data: "},
  };
  for (const Case& c : cases) {
    // Put back for every case, since a save that goes through replaces the body. The text sits
    // inside an SQL literal, so a case must not contain a single quote.
    catalogue().execute("UPDATE workspace_kv SET body = '" + c.stored +
                        "' WHERE key = 'scanReview'");
    auto saved = save(advanced(2), std::nullopt, 2);
    if (c.failure.empty()) {
      EXPECT_TRUE(saved) << c.stored << ": " << saved.error().message;
      continue;
    }
    ASSERT_FALSE(saved) << c.stored;
    // Only the start is compared, because what follows "Invalid data: " depends on the parser.
    EXPECT_EQ(saved.error().message.substr(0, c.failure.size()), c.failure) << c.stored;
    EXPECT_EQ(stored_checkpoint(), c.stored);
  }
}

TEST_F(CheckpointStoreTest, ARetriedBatchReplacesOnlyItsOwnItems) {
  // An earlier attempt at the batch at 6 left three items; the batch at 4 left one.
  ASSERT_TRUE(core::library::put_workspace_item(*library_, "annotations", prefix(4) + "m0", "1.1",
                                                *annotation_to_json(on_image(prefix(4) + "m0"))));
  for (const char* id : {"m0", "m1"}) {
    ASSERT_TRUE(core::library::put_workspace_item(*library_, "annotations", prefix(6) + id, "1.1",
                                                  *annotation_to_json(on_image(prefix(6) + id))));
  }
  // A body that cannot be read as a note shows that leftovers are found by their id and not by
  // their content.
  ASSERT_TRUE(core::library::put_workspace_item(*library_, "notes", prefix(6) + "n0", "1.1",
                                                json::Value("not even a note")));
  // A near miss of the prefix: the batch at 60.
  ASSERT_TRUE(core::library::put_workspace_item(*library_, "annotations", prefix(60) + "m0", "1.1",
                                                *annotation_to_json(on_image(prefix(60) + "m0"))));
  // advanced(4) ends at cursor 6, the value the retried batch has to find stored.
  ScanReview at6 = advanced(4);
  ASSERT_TRUE(save(at6, std::nullopt, std::nullopt));
  review_ = at6;

  Annotation again = on_image(prefix(6) + "m1", 2);
  // The last list holds the ids to remove. m9 is in both lists and removal wins; the mark of the
  // batch at 4 lies outside the retried batch and goes only because it is named here.
  BatchItems items{
      {again, on_image(prefix(6) + "m9")}, {}, {}, {prefix(6) + "m9", prefix(4) + "m0"}};
  ASSERT_TRUE(save(advanced(6), items, 6));
  // m1 kept its place with the new body; m0 and the note of the old attempt went; the
  // removed ids went and were not stored.
  EXPECT_EQ(item_ids("annotations"),
            (std::vector<std::string>{prefix(6) + "m1", prefix(60) + "m0"}));
  EXPECT_TRUE(item_ids("notes").empty());
  auto stored = core::library::load_workspace_section(*library_, "annotations");
  EXPECT_EQ(workspace::read_annotation_rows(*stored).front(), again);
}

TEST_F(CheckpointStoreTest, NumbersAreStoredInTheirCompactForm) {
  ScanReview windows = review_;
  // Whole doubles lose their fraction, 400.0 becoming 400, and negative zero loses its sign; 40.5
  // and 400.5 stay as they are.
  windows.targets[0].window = TargetWindow{400.0, 40.5};
  windows.targets[1].window = TargetWindow{400.5, -0.0};
  ASSERT_TRUE(save(windows, std::nullopt, std::nullopt));
  const std::string body = stored_checkpoint();
  EXPECT_NE(body.find(R"("window":{"width":400,"center":40.5})"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("window":{"width":400.5,"center":0})"), std::string::npos) << body;
}

TEST_F(CheckpointStoreTest, AFailedCommitLeavesEverythingAsItWas) {
  const std::string before = stored_checkpoint();
  // SetUp has already stored a checkpoint row, so this save has to update it and fails there. The
  // mark of the same batch must then vanish with it.
  catalogue().refuse("UPDATE", "workspace_kv");
  auto saved = save(advanced(0), BatchItems{{on_image(prefix(0) + "m0")}}, 0);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message.rfind("Library database error: ", 0), 0u);
  EXPECT_EQ(stored_checkpoint(), before);
  EXPECT_TRUE(item_ids("annotations").empty());
}

// The optimistic test holds the write lock: another connection cannot replace the
// checkpoint between the test and the commit.
TEST(WorkspaceBatchGuard, HoldsTheWriteLockWhileItTests) {
  // Declared before the library, so the directory is removed only after the library has closed.
  lumivane::testing::TempDir temp;
  auto library = core::library::testing::open_or_fail(temp.path());
  ASSERT_TRUE(core::library::put_workspace_document(*library, "doc", json::Value("old")));
  bool other_writer_blocked = false;
  // The guard runs inside the commit and tries a write over a second connection. It is handed the
  // stored JSON text, quotes included, and its empty result lets the commit go on.
  core::library::DocumentGuard guard{
      "doc", [&](std::optional<std::string_view> stored) -> std::expected<void, Failure> {
        auto other = core::library::Database::open(temp.path() / "library.sqlite");
        EXPECT_TRUE(other);
        auto written = other->execute("UPDATE workspace_kv SET body = '\"restored\"'");
        other_writer_blocked = !written;
        EXPECT_EQ(stored, "\"old\"");
        return {};
      }};
  const core::library::DocumentPut documents[] = {{"doc", json::Value("new")}};
  ASSERT_TRUE(core::library::commit_workspace_batch(
      *library, core::library::WorkspaceBatch{.documents = documents, .guard = &guard}));
  EXPECT_TRUE(other_writer_blocked);
  EXPECT_EQ(json::to_json(**core::library::get_workspace_document(*library, "doc")), "\"new\"");
}

TEST(ReviewTime, HasMillisecondsAndZ) {
  const std::string t = format_review_time();
  // Ten characters of date, T, eight of time, a point, three digits and Z make 24. Asserted first
  // because the checks below index into the string.
  ASSERT_EQ(t.size(), 24u) << t;
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[19], '.');
  EXPECT_EQ(t.back(), 'Z');
}

}  // namespace
}  // namespace lumivane::core::scan_review
