// A saved record of the wrong shape, in each section and document of the workspace: it is
// named by `workspace_damaged` with what the page needs to say which record it is, left
// out of `workspace_load` while every other record reads, and removed by
// `workspace_discard`, which leaves a record that reads alone.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/workspace/workspace_commands.h"
#include "core/library/workspace_rows.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/workspace/workspace_store.h"
#include "protocol/services/orvex.h"
#include "tests/app/app_fixture.h"
#include "tests/protocol/scan_review/sample_review.h"

namespace lumivane::app {
namespace {

using namespace ::lumivane::workspace;  // the records
using testing::json_of;
using testing::rejection;
using testing::TestApp;

// The instance is named after its series and frame, so ("S.1", 2) gives study "S", series "S.1"
// and instance "S.1.2". The expected answers below rely on these names.
ImageReference frame_of(const std::string& series, std::uint32_t frame) {
  return {"S", series, series + "." + std::to_string(frame), frame};
}

// The label follows from the id, which is why the damaged mark a2 is named with the title "Mark
// a2".
Annotation mark(const std::string& id) {
  Annotation a;
  a.id = id;
  a.target = frame_of("S.1", 2);
  a.label = "Mark " + id;
  a.color = "#ffcc80";
  a.points = {{0, 0, 0}, {1, 1, 1}};
  a.normal = {0, 0, 1};
  return a;
}

// Only the frame varies, so the views saved in different places can be told apart when workspaces
// are compared.
Navigation viewer_at(std::uint32_t frame) {
  Navigation n = core::workspace::default_navigation();
  n.screen = Screen::viewer;
  n.slots[0] = SavedView{frame_of("S.1", frame), std::nullopt};
  return n;
}

services::OrvexScreen screening_of(const std::string& id, const std::string& series) {
  services::OrvexScreen s;
  s.id = id;
  s.studyUID = "S";
  s.seriesId = series;
  s.source = std::string(64, 'a');
  s.model = "orvex";
  s.seconds = 1.5;
  s.createdAt = "2024-05-01T08:30:00.123Z";
  return s;
}

// Takes a typed value and not JSON text, so what is saved has the right shape until a case damages
// it. An ASSERT here ends only this function, and the test that called it goes on.
void put_part(TestApp& t, const std::string& part, const auto& value) {
  auto body = json::to_value(value);
  ASSERT_TRUE(body) << part;
  json::Object arguments;
  arguments.insert_or_assign("part", json::Value(part));
  arguments.insert_or_assign("value", std::move(*body));
  const CommandReply reply = t.app().call("workspace_put", json::Value(std::move(arguments)));
  ASSERT_TRUE(reply.ok) << part << ": " << rejection(reply);
}

// Two records that read in every section and view map, and one of each document.
void save_every_kind(TestApp& t) {
  // Parts the page can save go through `workspace_put`. Segmentations, screenings and the scan
  // review go through their stores.
  core::library::StudyLibrary& library = *t.state().library;
  put_part(t, "annotations", std::vector{mark("a1"), mark("a2")});
  put_part(t, "keyImages",
           std::vector<KeyImage>{{"k1", "Key one", {frame_of("S.1", 1), std::nullopt}, "t"},
                                 {"k2", "Key two", {frame_of("S.2", 4), std::nullopt}, "t"}});
  put_part(t, "notes",
           std::vector<ImageNote>{{"n1", frame_of("S.1", 1), std::nullopt, "One", "t"},
                                  {"n2", frame_of("S.2", 3), std::nullopt, "Two", "t"}});
  // The reports belong to different studies, so a damaged r2 must be named with "S2".
  put_part(t, "reports",
           std::vector<Report>{{"r1", "S", std::nullopt, {}, "", std::nullopt, ""},
                               {"r2", "S2", std::nullopt, {}, "", std::nullopt, ""}});
  put_part(t, "navigation", viewer_at(1));
  // The keys are study UIDs here, which lets a damaged view be named with its study even when
  // nothing inside it reads.
  put_part(t, "studyViews", StudyViews{{"S", viewer_at(2)}, {"S2", viewer_at(3)}});
  put_part(t, "seriesViews",
           SeriesViews{{"view-1", SavedView{frame_of("S.1", 5), std::nullopt}},
                       {"view-2", SavedView{frame_of("S.2", 6), std::nullopt}}});
  for (const char* id : {"g1", "g2"}) {
    const Segmentation s{id, "S", "S.2", "src", "model", "t", "QUJDRA==", {}};
    ASSERT_TRUE(core::workspace::save_segmentation_item(library, s));
  }
  for (const char* id : {"screen-1", "screen-2"}) {
    auto saved = core::workspace::save_orvex_screen_item(library, screening_of(id, "S.3"));
    ASSERT_TRUE(saved) << saved.error().message;
  }
  // The scan review is a single document, so one sample is enough.
  auto review = core::scan_review::save_review_checkpoint(
      library, {}, scan_review::testing::sample_review(), std::nullopt, std::nullopt);
  ASSERT_TRUE(review) << review.error().message;
}

Workspace load_saved(TestApp& t) {
  const CommandReply reply = t.call("workspace_load");
  EXPECT_TRUE(reply.ok) << reply.json;
  auto w = json::from_json<Workspace>(reply.json);
  EXPECT_TRUE(w) << reply.json;
  // An answer that does not read has already failed the check above. The empty workspace only lets
  // the function return.
  return w ? std::move(*w) : Workspace{};
}

// The stored value with one member, at the end of `path`, set to `value`.
json::Value with_member(json::Value stored, std::initializer_list<std::string_view> path,
                        std::string_view value) {
  // `stored` is a copy of its own, so the pointer walks and changes that copy and the caller gets
  // it back.
  json::Value* at = &stored;
  // Stops one key before the end: for view-2, target, frame it steps into view-2 and target, and
  // the line below sets frame. With a single key it does not run. The path needs at least one key,
  // and the ones before the last must exist as objects.
  for (auto key = path.begin(); key + 1 != path.end(); ++key) at = at->as_object().find(*key);
  at->as_object().insert_or_assign(std::string(*(path.end() - 1)), json_of(value));
  return stored;
}

// Works on lists of typed records and on lists kept as plain JSON. In a plain list each item must
// be an object with a string id, since neither is checked.
template <class List>
void drop_id(List& list, std::string_view id) {
  std::erase_if(list, [&](const auto& item) {
    // Decided at compile time, because `item.id` would not compile for a JSON value, nor
    // `as_object` for a record.
    if constexpr (std::is_same_v<typename List::value_type, json::Value>) {
      return item.as_object().find("id")->as_string() == id;
    } else {
      return item.id == id;
    }
  });
}

// Each case damages one record in a fresh library and follows it through the commands: named, left
// out of the load, kept when the page saves its part, and discarded. The expected workspace is the
// one loaded before the damage with that record taken away, so a loss anywhere else fails the
// comparison.
TEST(WorkspaceDamaged, ARecordOfTheWrongShapeIsNamedSkippedAndDiscarded) {
  struct Case {
    std::string section;
    std::string id;       // the item's id or the view's key; empty for a document
    std::string sibling;  // a record of the same section that reads
    // Gets the stored body of an item, or for a document the whole of it, and returns it with one
    // member of the wrong type.
    std::function<json::Value(json::Value)> damage;
    std::string named;  // the one record workspace_damaged answers
    // Makes the same change to the workspace loaded before the damage that the load is expected to
    // show: a list or map loses one entry, a document falls back to its default.
    std::function<void(Workspace&)> left_out;
  };
  // What `named` holds depends on what still reads. The screening has its `studyUID` spoiled and
  // is named by its series only, while the mark keeps its target and label and is named with frame
  // and title.
  const Case cases[] = {
      {"navigation", "", "", [](json::Value v) { return with_member(v, {"screen"}, "[]"); },
       R"({"section":"navigation","id":"","sentence":"The saved screen layout could not be )"
       R"(read and is left out."})",
       [](Workspace& w) { w.navigation = core::workspace::default_navigation(); }},
      {"studyViews", "S2", "S", [](json::Value v) { return with_member(v, {"S2"}, R"("viewer")"); },
       R"({"section":"studyViews","id":"S2","sentence":"A saved view of a study could not be )"
       R"(read and is left out: \"S2\".","studyUID":"S2"})",
       [](Workspace& w) { w.studyViews.erase("S2"); }},
      {"seriesViews", "view-2", "view-1",
       [](json::Value v) {
         // Only the frame is spoiled, three levels down. The study, series and instance beside it
         // still read, so they are in the answer and the frame is not.
         return with_member(v, {"view-2", "target", "frame"}, R"("six")");
       },
       R"({"section":"seriesViews","id":"view-2","sentence":"A saved view of a series could )"
       R"(not be read and is left out: \"view-2\".","studyUID":"S","seriesUID":"S.2",)"
       R"("instanceUID":"S.2.6"})",
       [](Workspace& w) { w.seriesViews.erase("view-2"); }},
      {"orvexScreens", "screen-2", "screen-1",
       [](json::Value v) { return with_member(v, {"studyUID"}, "[]"); },
       R"({"section":"orvexScreens","id":"screen-2","sentence":"A saved screening could not )"
       R"(be read and is left out: \"screen-2\".","seriesId":"S.3"})",
       [](Workspace& w) { drop_id(w.orvexScreens, "screen-2"); }},
      {"scanReview", "", "", [](json::Value v) { return with_member(v, {"options"}, R"("x")"); },
       R"({"section":"scanReview","id":"","sentence":"The saved scan review could not be )"
       R"(read and is left out."})",
       [](Workspace& w) { w.scanReview.reset(); }},
      {"annotations", "a2", "a1",
       [](json::Value v) { return with_member(v, {"points"}, R"("x")"); },
       R"({"section":"annotations","id":"a2","sentence":"A saved mark could not be read and )"
       R"(is left out: \"a2\".","studyUID":"S","seriesUID":"S.1","instanceUID":"S.1.2",)"
       R"("frame":2,"title":"Mark a2"})",
       [](Workspace& w) { drop_id(w.annotations, "a2"); }},
      {"keyImages", "k2", "k1", [](json::Value v) { return with_member(v, {"createdAt"}, "5"); },
       R"({"section":"keyImages","id":"k2","sentence":"A saved key image could not be read )"
       R"(and is left out: \"k2\".","studyUID":"S","seriesUID":"S.2","instanceUID":"S.2.4",)"
       R"("frame":4,"title":"Key two"})",
       [](Workspace& w) { drop_id(w.keyImages, "k2"); }},
      {"notes", "n2", "n1", [](json::Value v) { return with_member(v, {"text"}, "7"); },
       R"({"section":"notes","id":"n2","sentence":"A saved note could not be read and is )"
       R"(left out: \"n2\".","studyUID":"S","seriesUID":"S.2","instanceUID":"S.2.3",)"
       R"("frame":3})",
       [](Workspace& w) { drop_id(w.notes, "n2"); }},
      {"reports", "r2", "r1", [](json::Value v) { return with_member(v, {"observations"}, "{}"); },
       R"({"section":"reports","id":"r2","sentence":"A saved report could not be read and )"
       R"(is left out: \"r2\".","studyUID":"S2"})",
       [](Workspace& w) { drop_id(w.reports, "r2"); }},
      {"segmentations", "g2", "g1",
       [](json::Value v) { return with_member(v, {"structures"}, "{}"); },
       R"({"section":"segmentations","id":"g2","sentence":"A saved segmentation could not )"
       R"(be read and is left out: \"g2\".","studyUID":"S","seriesId":"S.2"})",
       [](Workspace& w) { drop_id(w.segmentations, "g2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Each case gets its own library, so damage from one cannot show up in the next.
    TestApp t;
    save_every_kind(t);
    const Workspace whole = load_saved(t);
    // Nothing may be reported before the damage, or the single record expected below would prove
    // little.
    ASSERT_EQ(t.call("workspace_damaged").json, "[]");

    // The stored record changed in its catalogue row, as a hand edit or an older
    // version leaves it.
    core::library::StudyLibrary& library = *t.state().library;
    // Items have a row each, while the layout, the scan review and both view maps are stored as
    // one document per section. The suffix "Views" covers `studyViews` and `seriesViews`.
    const bool item =
        c.section != "navigation" && c.section != "scanReview" && !c.section.ends_with("Views");
    if (item) {
      auto rows = core::library::read_workspace_section(library, c.section);
      ASSERT_TRUE(rows);
      // Finds the row by its id through the projection, so the other record of the section is left
      // alone.
      auto row = std::ranges::find(rows->items, c.id, &core::library::SectionItem::id);
      ASSERT_NE(row, rows->items.end());
      // The item is written back under its own section and id, which replaces the body and adds no
      // second row.
      ASSERT_TRUE(core::library::put_workspace_item(library, c.section, c.id, "S",
                                                    c.damage(std::move(row->body))));
    } else {
      // Two things are checked: that the read worked, and that the document exists.
      auto stored = core::library::get_workspace_document(library, c.section);
      ASSERT_TRUE(stored && *stored);
      ASSERT_TRUE(
          core::library::put_workspace_document(library, c.section, c.damage(std::move(**stored))));
    }
    Workspace expected = whole;
    c.left_out(expected);

    const CommandReply named = t.call("workspace_damaged");
    ASSERT_TRUE(named.ok) << rejection(named);
    // Exactly one record is named, so damage to one entry of a view map does not condemn its
    // sibling.
    EXPECT_EQ(named.json, "[" + c.named + "]");
    EXPECT_TRUE(load_saved(t) == expected) << t.call("workspace_load").json;

    // The page saving the part as it loaded it keeps the record it never saw; a layout
    // is one record, which the page's own replaces.
    const bool page_part =
        std::ranges::find(kWorkspacePutParts, c.section) != kWorkspacePutParts.end();
    // Sections that the page cannot put are skipped, as `workspace_put` would refuse them.
    if (page_part && c.section != "navigation") {
      // The part is sent back just as it was loaded, without the damaged record. Being named again
      // afterwards shows that the record is still stored.
      const json::Value loaded = json_of(t.call("workspace_load").json);
      put_part(t, c.section, *loaded.as_object().find(c.section));
      EXPECT_EQ(t.call("workspace_damaged").json, "[" + c.named + "]");
    }

    // A record that reads is not discarded, the damaged one is, and nothing else goes.
    const std::pair<std::string, std::string> discards[] = {
        {"annotations", "a1"}, {c.section, c.sibling}, {c.section, c.id}};
    for (const auto& [section, id] : discards) {
      const CommandReply discarded =
          t.call("workspace_discard", R"({"section":")" + section + R"(","id":")" + id + "\"}");
      ASSERT_TRUE(discarded.ok) << rejection(discarded);
      // The answer is null whether or not something was removed, so the two checks after the loop
      // have to tell the difference.
      EXPECT_EQ(discarded.json, "null");
    }
    EXPECT_EQ(t.call("workspace_damaged").json, "[]");
    // The load looks the same as before the discard, since the damaged record was already left
    // out. A sound record discarded by mistake would be missing here.
    EXPECT_TRUE(load_saved(t) == expected) << t.call("workspace_load").json;
  }
}

}  // namespace
}  // namespace lumivane::app
