/*
 * Drives the anatomy_segment command of a test application against a fake segmentation service in
 * a child process, over a CT series made once for the suite. The fixture loads that series into
 * the application of each test; start_service() launches the service, learns its port from a file
 * and sets the two environment variables, so it has to run before a request that should reach the
 * service. The tests judge a request by its reply, the status events, the saved results and the
 * service's own count of calls. The last two tests use the job list and the tick texts directly.
 */
#include "app/segmentation/anatomy_segment.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/segmentation/anatomy_job_list.h"
#include "core/library/database.h"
#include "core/local/local_servers.h"
#include "core/net/policy.h"
#include "core/segmentation/segmentation_run.h"
#include "core/workspace/workspace_store.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"
#include "tests/core/local/installed_packs.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/job_root.h"

namespace lumivane::app {
namespace {

using core::segmentation::kSegmentationNotConfigured;
using core::segmentation::segmentation_source_id;
using core::segmentation::segmentation_tick_text;

// The series: 96 × 96 axial images of 0.7 mm, 2.5 mm apart, the first at z = 10 (see
// make_ct_series.py); the sphere lies well inside it.
constexpr double kRadius = 20;
// Has to agree with the "3,8,55" that start_service() passes to the fake service, as kRadius has
// to agree with its default radius "20".
constexpr double kCentreZ = 55;
const std::string kToken = "fake-token";

class AnatomySegment : public ::testing::Test {
 protected:
  // The series is written once, as the tests only read its files; each test adds them to an
  // application of its own.
  static void SetUpTestSuite() {
    series_dir_ = new lumivane::testing::TempDir();
    ASSERT_TRUE(lumivane::testing::run_program(
        {LUMIVANE_SYSTEM_PYTHON, LUMIVANE_MAKE_CT_SERIES, series_dir_->path().string()}));
  }
  static void TearDownTestSuite() { delete series_dir_; }

  AnatomySegment() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(series_dir_->path()))
      files.push_back(e.path());
    app_.add_images(files);
    // The library holds nothing but the series just added, so the first series of the first study
    // is the one under test.
    series_id_ = core::library::snapshot_studies(*app_.state().library).at(0).series.at(0).id;
  }
  ~AnatomySegment() override {
    if (service_) lumivane::testing::stop_program(*service_);
  }

  // Starts the fake service and points the settings at it.
  void start_service(const std::string& token = kToken, const std::string& radius = "20") {
    const auto port_file = app_.dir() / "port";
    service_ = lumivane::testing::start_program({LUMIVANE_SYSTEM_PYTHON, LUMIVANE_FAKE_SERVICE,
                                                 port_file.string(), token, "3,8,55", radius});
    ASSERT_TRUE(service_);
    // The service picks its port and writes it to the file, so the address can be set only after
    // this read.
    port_ = lumivane::testing::read_port_file(port_file.string());
    ASSERT_GT(port_, 0);
    url_.emplace("SEGMENTATION_URL", ("http://127.0.0.1:" + std::to_string(port_)).c_str());
    token_.emplace("SEGMENTATION_TOKEN", kToken.c_str());
  }
  int service_calls() {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get("/calls");
    // Takes the number after the first colon; std::stoi stops at the first character that is no
    // digit. Without a reply the answer is -1, which no expected count equals and which keeps a
    // loop waiting for the first call going.
    return res ? std::stoi(res->body.substr(res->body.find(':') + 1)) : -1;
  }
  void delay_service(double seconds) {
    httplib::Client client("127.0.0.1", port_);
    client.Post("/control", R"({"delay":)" + std::to_string(seconds) + "}", "application/json");
  }

  // `structures` is pasted in as JSON text, so "[]" makes a request that names no structure.
  CommandReply segment(const std::string& structures = R"(["liver"])") {
    return app_.call("anatomy_segment",
                     R"({"seriesId":")" + series_id_ + R"(","structures":)" + structures + "}");
  }
  // The texts of the status events after the first `skip` events.
  std::vector<std::string> status_texts(std::size_t skip = 0) {
    std::vector<std::string> out;
    const auto all = app_.app().events();
    // `skip` counts events of all names, not status events alone, so a caller passes the size of
    // the whole event list taken beforehand.
    for (std::size_t i = skip; i < all.size(); ++i) {
      const events::Event& e = all[i];
      if (e.name != events::kAnatomyStatus.name) continue;
      const auto payload = testing::json_of(e.payload);
      const json::Value* text = payload.as_object().find("text");
      // A null text, which ends a request's status, is kept as "(null)" so that tests can check
      // its place and number.
      out.push_back(text->is_null() ? "(null)" : text->as_string());
    }
    return out;
  }
  std::vector<workspace::Segmentation> saved() {
    return *core::workspace::list_segmentation_items(*app_.state().library);
  }

  static lumivane::testing::TempDir* series_dir_;
  testing::TestApp app_;
  std::string series_id_;
  std::optional<pid_t> service_;
  int port_ = 0;
  // Left empty until start_service(), so that a test can also send a request while no service is
  // configured.
  std::optional<lumivane::testing::ScopedEnv> url_, token_;
};
lumivane::testing::TempDir* AnatomySegment::series_dir_ = nullptr;

// Parses the whole reply, with "cached" and "entry" at its top level. A rejected reply fails the
// test with its message, through EXPECT, because ASSERT cannot be used in a function that returns
// a value.
json::Value entry_of(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << testing::rejection(reply);
  return testing::json_of(reply.json);
}

TEST_F(AnatomySegment, ASphereIsMeasuredAndSaved) {
  start_service();
  const json::Value answer = entry_of(segment());
  EXPECT_FALSE(answer.as_object().find("cached")->as_bool());
  const auto records = saved();
  ASSERT_EQ(records.size(), 1u);
  const workspace::Segmentation& record = records[0];
  EXPECT_EQ(record.model, "fake sphere");
  EXPECT_EQ(record.source,
            segmentation_source_id(*core::library::find_series(*app_.state().library, series_id_)));
  ASSERT_EQ(record.structures.size(), 1u);
  const workspace::StructureMeasurement& liver = record.structures[0];
  EXPECT_EQ(liver.id, "liver");
  const double sphere_ml = 4.0 / 3.0 * std::numbers::pi * std::pow(kRadius, 3) / 1000;
  // A radius of 20 mm gives about 33.5 ml, so the 5 % allowed for the voxel grid is about 1.7 ml.
  EXPECT_NEAR(liver.volumeMl, sphere_ml, 0.05 * sphere_ml);
  for (double extent : liver.extentMm) EXPECT_NEAR(extent, 2 * kRadius, 3.0);  // one voxel
  // The images whose planes cut the sphere: z = 10 + 2.5 · (n − 1) within 35..75.
  const auto first = static_cast<std::int64_t>(std::ceil((kCentreZ - kRadius - 10) / 2.5)) + 1;
  const auto last = static_cast<std::int64_t>(std::floor((kCentreZ + kRadius - 10) / 2.5)) + 1;
  // With the centre at 55 and a radius of 20, the first image is (35 - 10) / 2.5 + 1 = 11, the
  // last (75 - 10) / 2.5 + 1 = 27 and the largest cut (55 - 10) / 2.5 + 1 = 19, each give or take
  // one image.
  EXPECT_NEAR(static_cast<double>(*liver.firstImage), static_cast<double>(first), 1.0);
  EXPECT_NEAR(static_cast<double>(*liver.lastImage), static_cast<double>(last), 1.0);
  EXPECT_NEAR(static_cast<double>(*liver.largestImage), (kCentreZ - 10) / 2.5 + 1, 1.0);
  EXPECT_FALSE(liver.truncated);
  EXPECT_NEAR(*liver.meanHu, 0, 400);  // a density was measured on the CT values

  const auto texts = status_texts();
  // At least five and not an exact number: only the first two texts, one running text and the
  // closing null are pinned. ASSERT also guards the indexing below.
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts.front(), "Checking the segmentation service\u2026");
  EXPECT_EQ(texts[1], "Reading images 1 of 40\u2026");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Running TotalSegmentator\u2026"), texts.end());
  EXPECT_EQ(texts.back(), "(null)");
}

TEST_F(AnatomySegment, ASavedResultOfTheSameImagesIsReused) {
  start_service();
  ASSERT_TRUE(segment().ok);
  const std::string first_id = saved().at(0).id;
  const std::size_t before = app_.app().events().size();
  const json::Value again = entry_of(segment(R"(["liver"])"));
  EXPECT_TRUE(again.as_object().find("cached")->as_bool());
  // A request without structures is met by whatever result is saved.
  EXPECT_TRUE(entry_of(segment("[]")).as_object().find("cached")->as_bool());
  EXPECT_EQ(service_calls(), 1);
  // A reused result sends no "Checking" text, just the closing null, once for each of the two
  // requests.
  EXPECT_EQ(status_texts(before), (std::vector<std::string>{"(null)", "(null)"}));
  // The result keeps what was last asked of it; an empty request leaves that as it was.
  EXPECT_EQ(saved().at(0).chosen, (std::vector<std::string>{"liver"}));

  // A structure the saved result lacks runs again, and the older result goes.
  const json::Value rerun = entry_of(segment(R"(["liver","spleen"])"));
  EXPECT_FALSE(rerun.as_object().find("cached")->as_bool());
  EXPECT_EQ(service_calls(), 2);
  EXPECT_EQ(saved().at(0).chosen, (std::vector<std::string>{"liver", "spleen"}));
  // Asked again for a part of it: the saved result answers, and its choice is that part.
  EXPECT_TRUE(entry_of(segment(R"(["liver"])")).as_object().find("cached")->as_bool());
  const auto records = saved();
  ASSERT_EQ(records.size(), 1u);
  // One record with a new id: the rerun replaced the older result instead of adding to it or
  // changing it in place.
  EXPECT_NE(records[0].id, first_id);
  EXPECT_EQ(records[0].chosen, (std::vector<std::string>{"liver"}));
  EXPECT_EQ(service_calls(), 2);
}

// A sphere of 1 mm falls between the 3 mm grid's voxels: the liver is measured on the CT
// values without a core, which the first answer, the reused one and the saved list all
// give as null (an absent key would say it was not measured).
TEST_F(AnatomySegment, AnEmptyCoreStaysNullWhenReusedAndListed) {
  start_service(kToken, "1");
  // Returns the object by value, so it stays valid whatever becomes of the JSON it was taken from.
  const auto liver_of = [](const json::Value& segmentation) {
    return segmentation.as_object().find("structures")->as_array().at(0).as_object();
  };
  const auto expect_null_core = [](const json::Object& liver, const char* where) {
    for (const char* key : {"coreHu", "coreFatPercent"}) {
      // An absent key gives a null pointer and a key with null gives a value, which is how the two
      // cases are told apart. A failed ASSERT here leaves the lambda, not the test.
      const json::Value* value = liver.find(key);
      ASSERT_NE(value, nullptr) << where << ": " << key;
      EXPECT_TRUE(value->is_null()) << where << ": " << key;
    }
  };
  const json::Value first = entry_of(segment());
  ASSERT_FALSE(first.as_object().find("cached")->as_bool());
  expect_null_core(liver_of(*first.as_object().find("entry")), "answer");
  const json::Value again = entry_of(segment());
  ASSERT_TRUE(again.as_object().find("cached")->as_bool());
  expect_null_core(liver_of(*again.as_object().find("entry")), "reused");
  // The third path reads the result back through its own command instead of a segmentation
  // request.
  const CommandReply listed = app_.call("anatomy_saved", "{}");
  ASSERT_TRUE(listed.ok) << testing::rejection(listed);
  const json::Value saved_list = testing::json_of(listed.json);
  expect_null_core(liver_of(saved_list.as_object().find("segmentations")->as_array().at(0)),
                   "anatomy_saved");
}

// The catalogue refuses the new result's row (a trigger, set through a connection of its
// own, as a full disk would): the older result stays, and the database's sentence is the
// answer.
TEST_F(AnatomySegment, ANewResultThatCannotBeSavedLeavesTheOlderOne) {
  start_service();
  ASSERT_TRUE(segment().ok);
  const std::string first_id = saved().at(0).id;

  auto other = core::library::Database::open(app_.state().library->root() / "library.sqlite");
  ASSERT_TRUE(other) << other.error();
  // A trigger is part of the database file, so it also binds the application's own connection.
  // ABORT undoes just the failing insert; if the older row had been deleted earlier in the same
  // transaction, it would come back only through a rollback, which the check of the records below
  // would notice.
  ASSERT_TRUE(
      other->execute("CREATE TRIGGER no_room BEFORE INSERT ON workspace_items "
                     "WHEN NEW.section = 'segmentations' "
                     "BEGIN SELECT RAISE(ABORT, 'no room for another result'); END"));
  EXPECT_EQ(testing::rejection(segment(R"(["liver","spleen"])")),
            "Library database error: no room for another result");
  // The second call was made, so the request got through the service and failed at the save.
  EXPECT_EQ(service_calls(), 2);
  const auto records = saved();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, first_id);
}

TEST_F(AnatomySegment, TwoRequestsAtOnceMakeOneServiceCall) {
  start_service();
  // Keeps the first request in the service long enough for the second to arrive before any result
  // is saved.
  delay_service(1.0);
  std::optional<CommandReply> a, b;
  std::thread first([&] { a.emplace(segment()); });
  std::thread second([&] { b.emplace(segment()); });
  first.join();
  second.join();
  const bool a_cached = entry_of(*a).as_object().find("cached")->as_bool();
  const bool b_cached = entry_of(*b).as_object().find("cached")->as_bool();
  // Exactly one of the two was computed and the other took the saved result; which thread comes
  // first is left open.
  EXPECT_NE(a_cached, b_cached);
  EXPECT_EQ(service_calls(), 1);
  EXPECT_EQ(saved().size(), 1u);
}

TEST_F(AnatomySegment, ACancelEndsTheRunDuringTheRequestAndWhileWaitingForTheSeries) {
  start_service();
  // Far longer than the 2 seconds allowed below, so a cancel that merely waited for the reply
  // would fail the test.
  delay_service(30);
  std::optional<CommandReply> running, waiting;
  std::thread first([&] { running.emplace(segment()); });
  // Waits until the request is in the service, for about 20 seconds at most (400 × 50 ms), so that
  // the cancel meets a call under way.
  for (int i = 0; i < 400 && service_calls() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service_calls(), 1);
  // The second waits for the first one's series lock; it has sent nothing.
  std::thread second([&] { waiting.emplace(segment(R"(["spleen"])")); });
  // Nothing shows from outside that the second request has reached the lock, so it is given a
  // fixed time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_.call("anatomy_cancel").ok);
  first.join();
  second.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(2));
  EXPECT_EQ(testing::rejection(*running), "Cancelled.");
  EXPECT_EQ(testing::rejection(*waiting), "Cancelled.");
  // Still one call: the waiting request was cancelled before it reached the service.
  EXPECT_EQ(service_calls(), 1);
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(app_.state().anatomy_jobs->jobs.empty());
  const auto texts = status_texts();
  // Each cancelled request still clears its status text.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "(null)"), 2);
}

// Labels of more voxels than a label volume may hold, in a complete file, are refused as a
// reply past its limit is, the same on an axial series and on an oblique one, and nothing
// is saved.
TEST_F(AnatomySegment, LabelsPastTheLimitAreAnUnexpectedReplyOnEverySeries) {
  lumivane::testing::TempDir oblique;
  ASSERT_TRUE(lumivane::testing::run_program(
      {LUMIVANE_SYSTEM_PYTHON, LUMIVANE_MAKE_CT_SERIES, oblique.path().string(), "--oblique"}));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(oblique.path()))
    files.push_back(e.path());
  app_.add_images(files);
  std::string oblique_id;
  for (const auto& study : core::library::snapshot_studies(*app_.state().library)) {
    for (const auto& series : study.series) {
      // The library now holds two series; the one that is not the fixture's is the oblique one.
      if (series.id != series_id_) oblique_id = series.id;
    }
  }
  ASSERT_FALSE(oblique_id.empty());
  start_service();
  httplib::Client client("127.0.0.1", port_);
  ASSERT_TRUE(client.Post("/control", R"({"past_limit":true})", "application/json"));
  for (const std::string& id : {series_id_, oblique_id}) {
    EXPECT_EQ(testing::rejection(app_.call(
                  "anatomy_segment", R"({"seriesId":")" + id + R"(","structures":["liver"]})")),
              "The segmentation service returned an unexpected result.")
        << id;
  }
  // One call for each series: the service was asked both times, and its reply was what got
  // refused.
  EXPECT_EQ(service_calls(), 2);
  EXPECT_TRUE(saved().empty());
}

TEST_F(AnatomySegment, Refusals) {
  EXPECT_EQ(
      testing::rejection(app_.call("anatomy_segment", R"({"seriesId":"nope","structures":[]})")),
      "Open a CT or spine MRI series first.");
  // An unknown series is refused before any status text is sent, unlike the refusals below.
  EXPECT_TRUE(status_texts().empty());

  // Neither a service address nor an installed pack.
  EXPECT_EQ(testing::rejection(segment()), std::string(kSegmentationNotConfigured));
  // Once the check has begun, a refusal also has to clear the text it put up.
  EXPECT_EQ(status_texts(),
            (std::vector<std::string>{"Checking the segmentation service\u2026", "(null)"}));

  start_service("another-token");
  EXPECT_EQ(testing::rejection(segment()),
            "The segmentation service rejected its token. Check SEGMENTATION_TOKEN.");
  // The service's token is still the wrong one, so this answer shows that the structure names are
  // checked ahead of it.
  EXPECT_EQ(testing::rejection(segment(R"(["lung"])")),
            "These structures cannot be segmented: lung.");
  EXPECT_TRUE(saved().empty());
}

// The server on this computer, from the installed segmentation pack: our segmentation
// server script over a stand-in TotalSegmentator that knows three structures only, so
// its refusal of the others shows that the request reached it with its key.
TEST_F(AnatomySegment, LocalModeUsesTheServerOnThisComputer) {
  lumivane::testing::InstalledPacks packs;
  lumivane::testing::ScopedEnv models("LUMIVANE_MODELS_DIR", packs.store().modelsDir.c_str());
  // The slot takes a pointer and not a copy, so `packs` has to stay alive while requests use the
  // catalogue.
  app_.state().local_runtime->catalog = &packs.catalog();
  // Names under .invalid never resolve, so a request sent to the remote address could not bring
  // back the refusal expected below.
  lumivane::testing::ScopedEnv remote("SEGMENTATION_URL", "https://segmentation.invalid");
  const bool was = core::net::set_local_mode(true);
  const std::string refusal = testing::rejection(segment());
  // The mode is not part of this application's state, so the earlier value is put back before any
  // check, where it cannot reach other tests.
  core::net::set_local_mode(was);
  // rfind from position 0 tests for a prefix. The request named only the liver, so the refusal
  // also shows that the run asks this server for more structures than the caller did.
  EXPECT_EQ(refusal.rfind("Unknown structures: pancreas, kidney_left", 0), 0u) << refusal;
  EXPECT_EQ(core::local::running_pack_id(app_.state().local_runtime->servers,
                                         core::local::PackKind::segmentation),
            "fake-seg");
  EXPECT_EQ(core::local::server_in_use(app_.state().local_runtime->servers,
                                       core::local::PackKind::segmentation),
            0u);  // the run's use is released
  std::vector<std::string> runtime;
  for (const auto& e : app_.app().events()) {
    if (e.name == events::kLocalRuntime.name) runtime.push_back(e.payload);
  }
  EXPECT_EQ(runtime,
            (std::vector<std::string>{
                std::string(R"({"kind":"segmentation","text":"Starting TotalSegmentator on )") +
                    "this computer\u2026\"}",
                R"({"kind":"segmentation","text":null})"}));
  // The refused run released its use but left the server running, as checked above, so the test
  // ends it while `packs` still exists.
  core::local::force_stop_local_server(app_.state().local_runtime->servers,
                                       core::local::PackKind::segmentation);
}

TEST(AnatomyJobs, CancelEmptiesTheListAndReleaseAfterItIsHarmless) {
  core::runtime::JobGroup root = core::runtime::test_job_root();
  AnatomyJobList list{root};
  // The flag marks a job as remote: stop_remote_anatomy_jobs() sets the cancel flag of `a` and
  // leaves `b` alone. The optionals let the test choose when each handle is released.
  std::optional<AnatomyJobHandle> a(register_anatomy_job(list, true));
  std::optional<AnatomyJobHandle> b(register_anatomy_job(list, false));
  EXPECT_LT(a->id(), b->id());
  stop_remote_anatomy_jobs(list);
  EXPECT_TRUE(a->cancel()->load());
  EXPECT_FALSE(b->cancel()->load());
  // Stopping the remote jobs only sets their flags; they stay listed until they are released or
  // all jobs are cancelled.
  EXPECT_EQ(listed_anatomy_jobs(list), 2u);
  cancel_all_anatomy_jobs(list);
  EXPECT_TRUE(b->cancel()->load());
  EXPECT_EQ(listed_anatomy_jobs(list), 0u);
  // The list no longer holds these two jobs, so their release finds nothing to take out.
  a.reset();
  b.reset();
  // The list stays usable after a cancel: a new job is listed and its release takes it out again.
  std::optional<AnatomyJobHandle> c(register_anatomy_job(list, true));
  EXPECT_EQ(listed_anatomy_jobs(list), 1u);
  c.reset();
  EXPECT_EQ(listed_anatomy_jobs(list), 0u);
}

// The text changes at 20 seconds exactly: 19 still gives the plain one, and 20 adds the elapsed
// time and the hint about a slow start.
TEST(AnatomyTicks, TextsByElapsedSeconds) {
  EXPECT_EQ(segmentation_tick_text(0), "Running TotalSegmentator\u2026");
  EXPECT_EQ(segmentation_tick_text(19), "Running TotalSegmentator\u2026");
  EXPECT_EQ(segmentation_tick_text(20),
            "Running TotalSegmentator\u2026 20 s (starting the service after a pause can take a "
            "few minutes)");
}

}  // namespace
}  // namespace lumivane::app
