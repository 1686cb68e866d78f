#include "app/segmentation/orvex_screen.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/segmentation/anatomy_segment.h"
#include "core/library/workspace_rows.h"
#include "core/net/policy.h"
#include "core/orvex/orvex_service.h"
#include "core/orvex/screening_run.h"
#include "core/segmentation/source_id.h"
#include "core/workspace/workspace_store.h"
#include "protocol/events/table.h"
#include "protocol/workspace/archive_check.h"
#include "tests/app/segmentation/series_app.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

using core::orvex::kOrvexNotConfigured;
using core::segmentation::segmentation_source_id;

const std::string kOrvexToken = "orvex-token";

// The screening service answers a sphere of 20 mm about (3, 8, 55): on the 5 mm grid
// from z = 10 it spans slices 5..13 and is largest on slice 9; the images are 2.5 mm
// apart from z = 10, so slice k is image 2k + 1.
class OrvexScreen : public ::testing::Test {
 protected:
  OrvexScreen() : series_id_(testing::add_ct_series(app_, 40)) {}

  void start_service(const std::string& token = kOrvexToken) {
    service_.emplace(app_.dir(), LUMIVANE_FAKE_ORVEX,
                     std::vector<std::string>{token, "3,8,55", "20"});
    url_.emplace("ORVEX_URL", (service_->url() + "//").c_str());
    token_.emplace("ORVEX_TOKEN", (" " + kOrvexToken + " ").c_str());
  }
  json::Value service_state() {
    httplib::Client client("127.0.0.1", service_->port());
    auto res = client.Get("/calls");
    return testing::json_of(res ? res->body : R"({"calls":-1,"authorization":null})");
  }
  int service_calls() {
    return static_cast<int>(service_state().as_object().find("calls")->to_f64());
  }
  void control(const std::string& body) {
    httplib::Client client("127.0.0.1", service_->port());
    ASSERT_TRUE(client.Post("/control", body, "application/json"));
  }

  CommandReply screen(const std::string& series) {
    return app_.call("orvex_screen", R"({"seriesId":")" + series + R"("})");
  }
  CommandReply screen() { return screen(series_id_); }
  std::vector<services::OrvexScreen> saved() {
    return *core::library::load_orvex_screens(*app_.state().library);
  }
  std::vector<std::string> status_texts() {
    std::vector<std::string> out;
    for (const events::Event& e : app_.app().events()) {
      if (e.name != events::kAnatomyStatus.name) continue;
      const auto payload = testing::json_of(e.payload);
      EXPECT_EQ(payload.as_object().find("kind")->as_string(), "orvex");
      const json::Value* text = payload.as_object().find("text");
      out.push_back(text->is_null() ? "(null)" : text->as_string());
    }
    return out;
  }

  testing::TestApp app_;
  std::string series_id_;
  std::optional<testing::FakeService> service_;
  std::optional<lumivane::testing::ScopedEnv> url_, token_;
};

const json::Object& screen_entry_of(const CommandReply& reply) {
  static json::Value kept;
  EXPECT_TRUE(reply.ok) << testing::rejection(reply);
  kept = testing::json_of(reply.json);
  return kept.as_object();
}

TEST_F(OrvexScreen, OrgansFindingsAndTheirImagesAreSaved) {
  start_service();
  control(R"({"largest_slice": 1000})");  // beyond the last image
  const json::Object& answer = screen_entry_of(screen());
  EXPECT_FALSE(answer.find("cached")->as_bool());
  const json::Object& entry = answer.find("entry")->as_object();
  const std::string entry_id = entry.find("id")->as_string();
  EXPECT_EQ(entry.find("model")->as_string(), "fake orvex");
  const json::Value state = service_state();
  EXPECT_EQ(state.as_object().find("authorization")->as_string(), "Bearer " + kOrvexToken);

  const auto records = saved();
  ASSERT_EQ(records.size(), 1u);
  const services::OrvexScreen& record = records[0];
  EXPECT_EQ(record.seriesId, series_id_);
  EXPECT_EQ(record.source,
            segmentation_source_id(*core::library::find_series(*app_.state().library, series_id_)));
  EXPECT_EQ(record.id.size(), 36u);
  ASSERT_EQ(record.findings.size(), 2u);
  EXPECT_EQ(record.findings[1].finding, "Fatty liver");
  ASSERT_EQ(record.organs.size(), 1u);
  const services::OrvexScreenOrgan& liver = record.organs[0];
  EXPECT_EQ(std::pair(liver.firstSlice, liver.lastSlice), std::pair(5u, 13u));
  EXPECT_EQ(std::tuple(liver.firstImage, liver.lastImage, liver.largestImage),
            std::tuple(11, 27, 40));
  EXPECT_EQ(entry_id, record.id);

  const auto texts = status_texts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts.front(), "Checking the ORVEX service\u2026");
  EXPECT_TRUE(std::ranges::any_of(
      texts, [](const std::string& t) { return t.starts_with("Reading images "); }));
  // The status before the request and the ticker's first tick both say 0 s.
  EXPECT_EQ(std::ranges::count(texts, "ORVEX is screening 146 findings\u2026 0 s"), 2);
  EXPECT_EQ(texts.back(), "(null)");

  // A backup of the workspace takes it as it is.
  const auto workspace = core::workspace::load_workspace_state(*app_.state().library);
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->orvexScreens.size(), 1u);
  EXPECT_TRUE(::lumivane::workspace::check_archive_workspace(*workspace));

  // The page lists it beside the segmentations.
  const CommandReply listed = app_.call("anatomy_saved");
  ASSERT_TRUE(listed.ok) << testing::rejection(listed);
  const json::Value all = testing::json_of(listed.json);
  ASSERT_EQ(all.as_object().find("orvexScreens")->as_array().size(), 1u);
  EXPECT_TRUE(all.as_object().find("segmentations")->as_array().empty());
}

TEST_F(OrvexScreen, TheSameImagesAreAnsweredFromTheSavedScreening) {
  start_service();
  ASSERT_TRUE(screen().ok);
  EXPECT_TRUE(screen_entry_of(screen()).find("cached")->as_bool());
  url_.reset();  // the saved screening is found before the service is needed
  EXPECT_TRUE(screen_entry_of(screen()).find("cached")->as_bool());
  EXPECT_EQ(service_calls(), 1);
}

TEST_F(OrvexScreen, ANewScreeningReplacesTheSeriesOlderOnesOnlyOnceSaved) {
  start_service("-");
  token_.reset();
  // An older screening of the series made from other images.
  services::OrvexScreen older = {
      "older-id", "1.2.3", series_id_, "other images", "m", 1, "2024-01-01T00:00:00.000Z",
      "QUJD",     {},      {}};
  ASSERT_TRUE(core::workspace::save_orvex_screen_item(*app_.state().library, older));

  testing::refuse_new_rows(app_, "orvexScreens");
  EXPECT_EQ(testing::rejection(screen()), "Library database error: no room");
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].id, "older-id");

  auto db = core::library::Database::open(app_.state().library->root() / "library.sqlite");
  ASSERT_TRUE(db->execute("DROP TRIGGER no_room"));
  ASSERT_TRUE(screen().ok);
  const auto records = saved();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].id, "older-id");
  // Without ORVEX_TOKEN the request carries no Authorization header.
  const json::Value state = service_state();
  EXPECT_TRUE(state.as_object().find("authorization")->is_null());
}

// What the service answers is held to the wire's limits as a whole; labels longer than
// the workspace keeps are refused at once rather than saved as a row never read again.
TEST_F(OrvexScreen, AnAnswerPastItsLimitsIsUnexpected) {
  start_service();
  const struct {
    std::string control;
    bool accepted;
  } cases[] = {
      {R"({"score": 1.0})", true},
      {R"({"score": 1.01})", false},
      {R"({"score": -0.1})", false},
      {R"({"score": 0.5, "label": 0})", false},
      {R"({"label": 256})", false},
      {R"({"label": 1, "organs": 65})", false},
      {R"({"organs": 1, "labels_chars": 12000004})", false},
      // Past the cap of the grid sent (its label file's base64), however well formed.
      {R"({"organs": 1, "labels_chars": 6000000})", false},
      // Within it, a complete label file of more voxels than a label volume may hold.
      {R"({"labels_chars": 0, "past_limit": true})", false},
  };
  for (const auto& c : cases) {
    control(c.control);
    const CommandReply reply = screen();
    if (c.accepted) {
      EXPECT_TRUE(reply.ok) << c.control << ": " << testing::rejection(reply);
      // Drop it, so that the next case runs again.
      for (const auto& s : saved())
        ASSERT_TRUE(
            core::library::delete_workspace_item(*app_.state().library, "orvexScreens", s.id));
    } else {
      EXPECT_EQ(testing::rejection(reply), std::string(core::orvex::kOrvexUnexpected)) << c.control;
    }
  }
  EXPECT_TRUE(saved().empty());
}

TEST_F(OrvexScreen, Refusals) {
  EXPECT_EQ(testing::rejection(screen("nope")), std::string(kOpenAbdominalSeries));
  EXPECT_TRUE(status_texts().empty());
  {
    const bool was = core::net::set_local_mode(true);
    EXPECT_EQ(testing::rejection(screen()), std::string(kOrvexOffInLocalMode));
    core::net::set_local_mode(was);
  }
  EXPECT_TRUE(status_texts().empty());
  lumivane::testing::ScopedEnv blank("ORVEX_URL", " // ");
  EXPECT_EQ(testing::rejection(screen()), std::string(kOrvexNotConfigured));
  EXPECT_EQ(status_texts(),
            (std::vector<std::string>{"Checking the ORVEX service\u2026", "(null)"}));

  start_service("another-token");
  EXPECT_EQ(testing::rejection(screen()),
            "The ORVEX service rejected its token. Check ORVEX_TOKEN.");
  // Nine images are too few; ten pass that check but span too short a length for the grid.
  EXPECT_EQ(testing::rejection(screen(testing::add_ct_series(app_, 9))),
            "ORVEX needs an abdominal CT volume, not a few images.");
  EXPECT_EQ(testing::rejection(screen(testing::add_ct_series(app_, 10))),
            "This series covers too short a length of the body to segment.");
  EXPECT_EQ(service_calls(), 1);
  EXPECT_TRUE(saved().empty());
}

TEST_F(OrvexScreen, ACancelEndsTheWaitForTheService) {
  start_service();
  control(R"({"delay": 30})");
  std::optional<CommandReply> running;
  std::thread first([&] { running.emplace(screen()); });
  for (int i = 0; i < 400 && service_calls() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(service_calls(), 1);
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_.call("anatomy_cancel").ok);
  first.join();
  // Well before the service's 30 s answer: the cancel ended the wait, not the reply. The
  // bound is loose so that a loaded machine cannot fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(15));
  EXPECT_EQ(testing::rejection(*running), "Cancelled.");
  EXPECT_EQ(status_texts().back(), "(null)");
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(app_.state().anatomy_jobs->jobs.empty());
}

TEST(OrvexFindingScores, ReadsTextTriplesOrNothing) {
  const auto read = [](std::string_view text) {
    return core::orvex::read_finding_scores(testing::json_of(text));
  };
  EXPECT_EQ(read("[]"), std::vector<core::orvex::FlaggedFinding>{});
  EXPECT_EQ(read(R"([{"finding":"Liver lesion","organ":"liver","score":"0.81","x":1}])"),
            (std::vector<core::orvex::FlaggedFinding>{{"Liver lesion", "liver", "0.81"}}));
  EXPECT_EQ(
      read(R"([{"finding":"a","organ":"b","score":"1"},{"finding":"a","organ":"b","score":1}])"),
      std::nullopt);
  EXPECT_EQ(read(R"([["a","b","c"]])"), std::nullopt);
}

}  // namespace
}  // namespace lumivane::app
