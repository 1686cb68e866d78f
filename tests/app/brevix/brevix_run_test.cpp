/*
 * Runs the brevix_run command against a fake service in a child process, on images generated once
 * for the suite. A test starts the service, sets its behaviour through /control, runs the command
 * and then compares what the reply, the status events, the overlay route and the service's own
 * record from /calls say about it. start_service has to come before a run that should reach the
 * service, because it sets BREVIX_URL. Results stay in the app's cache, which answers repeated
 * runs and supplies the overlays.
 */
#include "app/brevix/brevix_run.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/brevix/brevix_overlay.h"
#include "app/scheme/scheme_router.h"
#include "app/segmentation/anatomy_job_list.h"
#include "core/brevix/brevix_run.h"
#include "core/brevix/result_cache.h"
#include "core/brevix/service.h"
#include "core/net/policy.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

// The radiograph: 200 rows of 300 columns, so the square is 300 pixels with 50 empty
// rows above; the image covers grid rows 42 to 213.
class BrevixRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new lumivane::testing::TempDir();
    const auto make = [](const std::string& name, std::vector<std::string> extra) {
      std::vector<std::string> argv{LUMIVANE_SYSTEM_PYTHON, LUMIVANE_MAKE_RADIOGRAPH,
                                    (files_->path() / name).string()};
      argv.insert(argv.end(), extra.begin(), extra.end());
      ASSERT_TRUE(lumivane::testing::run_program(argv));
    };
    make("cr.dcm", {});
    // A DX series that also holds a multi-frame image (of the one multi-frame kind the
    // library takes).
    const std::vector<std::string> same{"--series-uid", "1.2.826.0.1.3680043.99.1", "--study-uid",
                                        "1.2.826.0.1.3680043.99.2"};
    make("dx.dcm", {"--modality", "DX", same[0], same[1], same[2], same[3]});
    // Shares both UIDs with dx.dcm, so the two form one series, which goes by the modality of its
    // first image, DX.
    make("sc.dcm", {"--modality", "SC", "--frames", "2", "--instance", "2", same[0], same[1],
                    same[2], same[3]});
  }
  static void TearDownTestSuite() { delete files_; }

  BrevixRun() {
    app_.add_images({files_->path() / "cr.dcm", files_->path() / "dx.dcm",
                     files_->path() / "sc.dcm", testing::kPydicomFiles / "CT_small.dcm"});
    // The files give one series for each of CR, DX and CT, so no entry overwrites another and
    // tests can name an image by its modality.
    for (const auto& study : core::library::snapshot_studies(*app_.state().library)) {
      for (const auto& series : study.series) {
        ids_[series.modality] = series.id;  // the modality of its first image
        sops_[series.modality] = series.instances.at(0).sopUID;
      }
    }
  }
  ~BrevixRun() override {
    if (service_) lumivane::testing::stop_program(*service_);
  }

  void start_service(const std::string& token = "") {
    // The child reports its port through this file, so the address can be put together only after
    // the file has been read.
    const auto port_file = app_.dir() / "port";
    service_ = lumivane::testing::start_program(
        {LUMIVANE_SYSTEM_PYTHON, LUMIVANE_FAKE_BREVIX, port_file.string(), token});
    ASSERT_TRUE(service_);
    port_ = lumivane::testing::read_port_file(port_file.string());
    ASSERT_GT(port_, 0);
    // The address has blanks around it and two slashes at its end. The run has to strip them for
    // the request to arrive at exactly /segment, the path that the redirect test expects.
    url_.emplace("BREVIX_URL", (" http://127.0.0.1:" + std::to_string(port_) + "// ").c_str());
    if (!token.empty()) token_.emplace("BREVIX_TOKEN", token.c_str());
  }
  std::optional<std::string> url_value() const {
    const char* value = ::getenv("BREVIX_URL");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  void control(const std::string& json) {
    httplib::Client client("127.0.0.1", port_);
    ASSERT_TRUE(client.Post("/control", json, "application/json"));
  }
  json::Value calls() {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get("/calls");
    return res ? testing::json_of(res->body) : json::Value();
  }
  std::uint64_t call_count() {
    const json::Value v = calls();
    return v.is_null() ? 0 : v.as_object().find("calls")->as_u64();
  }
  // One member of the service's record, once `ready` holds for it (or as it stands after
  // twenty seconds of asking).
  json::Value reported(const std::string& key,
                       const std::function<bool(const json::Value&)>& ready) {
    json::Value value;
    for (int i = 0; i < 400; ++i) {
      const json::Value v = calls();
      // Copied out, because v ends with this pass. The service may note things such as an
      // abandoned request only after the client has left, so one look would not be enough.
      if (!v.is_null()) value = *v.as_object().find(key);
      if (ready(value)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return value;
  }
  // A count of the service's record, once it has reached `wanted` (or as it stands after
  // twenty seconds of asking).
  std::uint64_t count_reaching(const std::string& key, std::uint64_t wanted) {
    const json::Value count = reported(
        key, [wanted](const json::Value& v) { return v.is_number() && v.as_u64() >= wanted; });
    return count.is_number() ? count.as_u64() : 0;
  }
  // Starts a run that the service holds for a minute, and answers once the request is
  // there.
  std::thread start_held_run(std::optional<CommandReply>& reply) {
    // The delay has to be set before the thread sends its request. That thread writes reply
    // through a reference, so the caller keeps it alive and reads it only after the join.
    control(R"({"delay":60})");
    std::thread running([this, &reply] { reply.emplace(run()); });
    // Until the service has counted the call, a cancel would not meet a request in progress.
    EXPECT_EQ(count_reaching("calls", 1), 1u);
    return running;
  }
  // The held run has ended as cancelled: the service saw its request abandoned while it
  // still held it, and nothing of the run is left.
  void expect_cancelled(const std::optional<CommandReply>& reply) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(testing::rejection(*reply), "Cancelled.");
    EXPECT_EQ(status_texts().back(), "(null)");
    EXPECT_TRUE(app_.state().anatomy_jobs->jobs.empty());
    EXPECT_EQ(count_reaching("abandoned", 1), 1u);
    EXPECT_EQ(overlay(cr_query("frame=1")).status, 422);
  }

  // Frames count from 1: for the radiograph, which has a single frame, both 0 and 2 are refused.
  CommandReply run(const std::string& modality = "CR", std::uint32_t frame = 1) {
    return app_.call("brevix_run", R"({"seriesId":")" + ids_[modality] + R"(","sopUid":")" +
                                       sops_[modality] + R"(","frame":)" + std::to_string(frame) +
                                       "}");
  }
  // skip counts events of every name, not just status events. Pass the size of events() taken
  // before a run to see only what that run reported.
  std::vector<std::string> status_texts(std::size_t skip = 0) {
    std::vector<std::string> out;
    const auto all = app_.app().events();
    for (std::size_t i = skip; i < all.size(); ++i) {
      if (all[i].name != events::kBrevixStatus.name) continue;
      const auto payload = testing::json_of(all[i].payload);
      const json::Value* text = payload.as_object().find("text");
      out.push_back(text->is_null() ? "(null)" : text->as_string());
    }
    return out;
  }
  SchemeResponse overlay(const std::string& query) {
    return route_scheme_request(app_.state(), "/brevix", query);
  }
  std::string cr_query(const std::string& rest) { return "uid=" + sops_["CR"] + "&" + rest; }

  static lumivane::testing::TempDir* files_;
  testing::TestApp app_;
  std::map<std::string, std::string> ids_, sops_;
  std::optional<pid_t> service_;
  int port_ = 0;
  std::optional<lumivane::testing::ScopedEnv> url_, token_;
};
lumivane::testing::TempDir* BrevixRun::files_ = nullptr;

// Lungs wholly on the image, a rib of exactly 100 counted cells, a skull wholly in the
// padding above the image and a scapula just below the threshold.
constexpr const char* kShapes =
    R"({"shapes":[[59,40,60,100,120,230],[19,150,100,160,110,128],[1,0,0,256,40,255],)"
    R"([2,0,100,256,200,127]]})";

TEST_F(BrevixRun, FindsTheStructuresAndDrawsTheirOverlays) {
  start_service("brevix-token");
  control(kShapes);
  const CommandReply reply = run();
  ASSERT_TRUE(reply.ok) << testing::rejection(reply);
  const json::Value answer = testing::json_of(reply.json);
  const auto& result = answer.as_object();
  EXPECT_EQ(result.find("instanceUid")->as_string(), sops_["CR"]);
  // The side is the longer of 200 and 300. The 100 missing rows are split evenly, (300 - 200) / 2
  // = 50 above, and no column is missing.
  EXPECT_EQ(json::to_json(*result.find("geometry")),
            R"({"rows":200,"columns":300,"side":300,"padLeft":0,"padTop":50})");
  // A shape reads as channel, left, top, right, bottom and value, with right and bottom excluded.
  // The rib spans 150 to 160 by 100 to 110, so 10 · 10 = 100 cells around (155, 105); the lungs
  // have 60 · 60 = 3600 around (70, 90). The skull ends at row 40, above the image's first row 42,
  // and the scapula's 127 misses the threshold that the rib's 128 meets, so neither is found. The
  // rib is listed first although it was given second.
  EXPECT_EQ(json::to_json(*result.find("found")),
            R"([{"channel":19,"pixels":100,"center":[155.0,105.0]},)"
            R"({"channel":59,"pixels":3600,"center":[70.0,90.0]}])");
  EXPECT_EQ(result.find("model")->as_string(), "fake-brevix");
  EXPECT_EQ(json::to_json(*result.find("seconds")), "2.0");  // the integer 2 as a number
  const json::Value seen = calls();
  EXPECT_EQ(json::to_json(*seen.as_object().find("headers")),
            R"({"Content-Type":"application/octet-stream","Authorization":"Bearer brevix-token"})");
  EXPECT_EQ(seen.as_object().find("bodyMin")->to_f64(), 0.0);
  EXPECT_EQ(seen.as_object().find("bodyMax")->to_f64(), 1.0);

  const auto texts = status_texts();
  // The number of ticks depends on how long the service takes, so only the first three texts and
  // the last are fixed.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Reading the image\u2026");
  EXPECT_EQ(texts[1], "Running Brevix\u2026");
  EXPECT_EQ(texts[2], "Running Brevix\u2026");  // the first tick, at once
  EXPECT_EQ(texts.back(), "(null)");

  // N is the side, 300; grid cell g covers overlay pixels from g · 300 / 256.
  const SchemeResponse drawn = overlay(cr_query("frame=%2B1&channels=%2059%20,19,0,61,word"));
  // The query is read with some leniency: %2B1 decodes to +1 and counts as frame 1, the blanks
  // around 59 do no harm, and 0, 61 and word do not make the request fail.
  ASSERT_EQ(drawn.status, 200) << std::string(drawn.body.begin(), drawn.body.end());
  EXPECT_EQ(drawn.content_type, "application/octet-stream");
  // Four bytes of header and four for each pixel: 4 + 300 · 300 · 4 = 360004. The header starts
  // with the side, low byte first: 44 + 1 · 256 = 300.
  ASSERT_EQ(drawn.body.size(), 4u + 300 * 300 * 4);
  EXPECT_EQ(drawn.body[0] | drawn.body[1] << 8, 300);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = drawn.body.data() + 4 + (y * 300 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Column 82 falls at 82 · 256 / 300, about 70 on the grid, and row 105 at about 89.6, well
  // inside the lungs. An alpha of 41 out of 255 is an opacity of about 0.16.
  EXPECT_EQ(pixel(82, 105), (std::array<int, 4>{86, 164, 236, 41}));   // inside the lungs
  // Grid column 40, the first of the lungs, starts at 40 · 300 / 256 = 46.875, so pixel 47 lies on
  // the rim. It is drawn far more strongly, 191 of 255 being about 0.75.
  EXPECT_EQ(pixel(47, 105), (std::array<int, 4>{86, 164, 236, 191}));  // their rim
  // This spot lies within the skull's shape, which was neither found nor asked for, so it stays
  // clear.
  EXPECT_EQ(pixel(10, 10), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(182, 123)[3], 66);  // inside the rib: 0.26
  // Naming no channels is not an error: the overlay comes back with every pixel clear.
  const SchemeResponse bare = overlay(cr_query("frame=1"));
  ASSERT_EQ(bare.status, 200);
  EXPECT_TRUE(std::all_of(bare.body.begin() + 4, bare.body.end(), [](auto b) { return b == 0; }));

  // A second run on the unchanged image is answered from the cache.
  const std::size_t before = app_.app().events().size();
  EXPECT_EQ(testing::json_of(run().json).as_object().find("found")->as_array().size(), 2u);
  EXPECT_EQ(call_count(), 1u);
  EXPECT_EQ(status_texts(before), std::vector<std::string>{"(null)"});

  // Once the stored file's content has changed, the cached result is not answered: the
  // service is asked again and its result replaces the old one.
  auto series = *core::library::find_series(*app_.state().library, ids_["CR"]);
  // Only this copy of the series changes. The command takes ids and would look up the library's
  // unchanged entry, so run_brevix is called directly.
  series.instances[0].hash = std::string(64, '0');
  core::brevix::BrevixRunContext context{
      *app_.state().library,
      *app_.state().frame_cache,
      *app_.state().brevix_results,
      {{"BREVIX_URL", *url_value()}, {"BREVIX_TOKEN", "brevix-token"}},
      {},
      {}};
  const core::runtime::StopFlag cancel = core::runtime::make_stop_flag();
  context.transport = core::brevix::brevix_transport(*cancel);
  ASSERT_TRUE(core::brevix::run_brevix(context, series, sops_["CR"], 1, cancel));
  EXPECT_EQ(call_count(), 2u);
  EXPECT_EQ(
      core::brevix::find_cached_brevix_result(*app_.state().brevix_results, sops_["CR"], 1)->hash,
      std::string(64, '0'));
}

TEST_F(BrevixRun, TheRouteRefusesBadQueriesAndResultsItDoesNotHold) {
  start_service();
  control(kShapes);
  ASSERT_TRUE(run().ok);
  // Eight newer results push the run's out of the cache.
  core::brevix::BrevixResultCache& cache = *app_.state().brevix_results;
  const auto held = core::brevix::find_cached_brevix_result(cache, sops_["CR"], 1);
  ASSERT_TRUE(held);
  // With the run's own entry that makes nine. The oldest is dropped, while number 7, the last one
  // stored, is still answered at the end of the test. A different UID is enough to give each copy
  // an entry of its own.
  for (int i = 0; i < 8; ++i) {
    core::brevix::BrevixCacheEntry newer = *held;
    newer.result.instanceUid = "1.2.abc." + std::to_string(i);
    core::brevix::store_brevix_result(cache, std::move(newer));
  }
  struct Case {
    std::string query, text;
  };
  const std::string gone(kBrevixResultGone);
  // A bare plus is refused although %2B1 is accepted, and 4294967296 is 2^32, one more than 32
  // bits can hold. Bad parameters and absent results share the status 422, so only the text tells
  // them apart.
  for (const Case& c : std::vector<Case>{
           {"frame=1", "Missing parameter."},
           {"uid=" + sops_["CR"], "Missing parameter."},
           {cr_query("frame=+1"), "Missing parameter."},
           {cr_query("frame=-1"), "Missing parameter."},
           {cr_query("frame=1%20"), "Missing parameter."},
           {cr_query("frame="), "Missing parameter."},
           {cr_query("frame=4294967296"), "Missing parameter."},
           {cr_query("frame=2"), gone},
           {"uid=" + sops_["DX"] + "&frame=1", gone},
           {cr_query("frame=1"), gone},
           {"uid=1.2.ABC.7&frame=1", gone},  // the UID is matched byte for byte
       }) {
    const SchemeResponse r = overlay(c.query);
    EXPECT_EQ(r.status, 422) << c.query;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.text) << c.query;
  }
  EXPECT_EQ(overlay("uid=1.2.abc.7&frame=1").status, 200);
}

TEST_F(BrevixRun, FailuresOfTheService) {
  start_service();
  struct Case {
    std::string control, text;
  };
  const std::string long_error(2000, 'x');
  // An error text from the service is passed on whole, even at 2000 characters. Where there is
  // none, or the answer is cut short, misshapen or too large, a fixed text takes its place.
  for (const Case& c : std::vector<Case>{
           {R"({"mode":"error","status":401,"error":"Brevix token required."})",
            "Brevix token required."},
           {R"({"mode":"error","status":413,"error":null})",
            std::string(core::brevix::kBrevixFailed)},
           {R"({"mode":"error","status":500,"error":")" + long_error + R"("})", long_error},
           {R"({"mode":"bad_shape"})", std::string(core::brevix::kBrevixBadShape)},
           {R"({"mode":"cut"})", std::string(core::brevix::kBrevixUnreachable)},
           // Read no further than its cap: not the service's answer.
           {R"({"mode":"huge"})", std::string(core::brevix::kBrevixFailed)},
       }) {
    control(c.control);
    EXPECT_EQ(testing::rejection(run()), c.text) << c.control;
  }
  // Six cases and six calls: no failure was retried, and none left a result that would have
  // answered the next run.
  EXPECT_EQ(call_count(), 6u);
  EXPECT_EQ(app_.state().brevix_results->size(), 0u);
  EXPECT_EQ(status_texts().back(), "(null)");
  // The huge reply was not read to its end: the service's writing broke off.
  const json::Value broken =
      reported("hugeBroken", [](const json::Value& v) { return !v.is_null(); });
  ASSERT_EQ(broken.kind(), json::Value::Kind::boolean);
  EXPECT_TRUE(broken.as_bool());
  // Read after hugeBroken has a value, because the count is final only once the writing has ended.
  // The bound is 64 · 1048576 = 67108864 bytes.
  EXPECT_LT(count_reaching("hugeWritten", 0), std::uint64_t{64} << 20);
}

// A redirect is an answer like any other: not followed, and not a success.
TEST_F(BrevixRun, ARedirectIsNotFollowed) {
  start_service();
  control(R"({"mode":"redirect"})");
  EXPECT_EQ(testing::rejection(run()), std::string(core::brevix::kBrevixFailed));
  // A single path shows that the redirect's target was not requested from the service.
  EXPECT_EQ(json::to_json(*calls().as_object().find("paths")), R"(["/segment"])");
  EXPECT_EQ(app_.state().brevix_results->size(), 0u);
}

TEST_F(BrevixRun, ACancelEndsTheRunWhileTheServiceWorks) {
  start_service();
  std::optional<CommandReply> reply;
  std::thread running = start_held_run(reply);
  // The run has no cancel command of its own here: the one for anatomy jobs ends it, without
  // naming a job.
  EXPECT_TRUE(app_.call("anatomy_cancel").ok);
  running.join();
  expect_cancelled(reply);
}

// Choosing local mode stops the network work under way, this run with it.
TEST_F(BrevixRun, SwitchingToLocalModeCancelsTheRunningRequest) {
  start_service();
  std::optional<CommandReply> reply;
  std::thread running = start_held_run(reply);
  const CommandReply chosen = app_.call("ai_setup_choose", R"({"mode":"local"})");
  running.join();
  // Local mode outlives the test's app, so it is switched off before an assertion can leave the
  // test. The value returned is the previous one and shows that the command had switched it on.
  const bool local = core::net::set_local_mode(false);
  ASSERT_TRUE(chosen.ok) << testing::rejection(chosen);
  EXPECT_TRUE(local);
  expect_cancelled(reply);
}

TEST_F(BrevixRun, LocalModeRefusesBeforeAnyConnection) {
  start_service();
  EXPECT_EQ(app_.call("brevix_configured").json, "true");
  const bool was = core::net::set_local_mode(true);
  const std::string refusal = testing::rejection(run());
  const std::string configured = app_.call("brevix_configured").json;
  core::net::set_local_mode(was);
  EXPECT_EQ(refusal, std::string(kBrevixLocalMode));
  EXPECT_EQ(configured, "false");
  // This refusal comes before the run reports anything, so not even the closing null is sent.
  EXPECT_TRUE(status_texts().empty());
  EXPECT_EQ(call_count(), 0u);
}

TEST_F(BrevixRun, Refusals) {
  EXPECT_EQ(app_.call("brevix_configured").json, "false");
  EXPECT_EQ(
      testing::rejection(app_.call("brevix_run", R"({"seriesId":"nope","sopUid":"x","frame":1})")),
      std::string(core::brevix::kBrevixNoImage));
  // An unknown series is turned away before the address is looked at and without a status. The
  // known series below gets further: it fails for want of an address and does send the closing
  // null.
  EXPECT_TRUE(status_texts().empty());
  EXPECT_EQ(testing::rejection(run()), std::string(core::brevix::kBrevixNotEnabled));
  EXPECT_EQ(status_texts(), std::vector<std::string>{"(null)"});

  // Plain http to another computer would carry the image and the token in clear.
  {
    lumivane::testing::ScopedEnv remote("BREVIX_URL", "http://brevix.invalid");
    EXPECT_EQ(testing::rejection(run()),
              "Refused: Brevix needs an https address unless it runs on this computer.");
  }
  start_service();
  std::size_t before = app_.app().events().size();
  // Both are refused before the image is read, so no reading status appears. For DX the image
  // asked for is the single-frame one; a multi-frame image elsewhere in its series is enough for
  // the refusal.
  EXPECT_EQ(testing::rejection(run("CT")), std::string(core::brevix::kBrevixNotRadiograph));
  EXPECT_EQ(testing::rejection(run("DX")), std::string(core::brevix::kBrevixMultiFrame));
  EXPECT_EQ(status_texts(before), (std::vector<std::string>{"(null)", "(null)"}));
  // The frame number is checked only after reading has been announced, hence the extra status.
  for (const std::uint32_t frame : {0u, 2u}) {
    before = app_.app().events().size();
    EXPECT_EQ(testing::rejection(run("CR", frame)), "The requested image is outside this series.");
    EXPECT_EQ(status_texts(before),
              (std::vector<std::string>{"Reading the image\u2026", "(null)"}));
  }
  // The modality must be exactly "CR" or "DX".
  for (const std::string modality : {"cr", "CR "}) {
    auto series = *core::library::find_series(*app_.state().library, ids_["CR"]);
    series.modality = modality;
    // The altered modality exists only in this copy, so the run is called directly. No transport
    // is set, because the refusal comes before one is needed.
    core::brevix::BrevixRunContext context{*app_.state().library,
                                           *app_.state().frame_cache,
                                           *app_.state().brevix_results,
                                           {{"BREVIX_URL", *url_value()}},
                                           {},
                                           {}};
    const auto refused =
        core::brevix::run_brevix(context, series, sops_["CR"], 1, core::runtime::make_stop_flag());
    ASSERT_FALSE(refused) << modality;
    EXPECT_EQ(refused.error().message, core::brevix::kBrevixNotRadiograph) << modality;
  }
  EXPECT_EQ(testing::rejection(app_.call("brevix_run", R"({"seriesId":")" + ids_["CR"] +
                                                           R"(","sopUid":"1.2.3","frame":1})")),
            std::string(core::brevix::kBrevixNoImage));
  // None of the refusals since the service was started reached it.
  EXPECT_EQ(call_count(), 0u);
}

}  // namespace
}  // namespace lumivane::app
