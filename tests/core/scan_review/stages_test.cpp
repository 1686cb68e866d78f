// The review's later stages: the one-piece requests against a Responses server on
// 127.0.0.1 (time limit, re-check, empty report) and the condensing of a review too large
// for the impression and report requests.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "core/ai/responses_client.h"
#include "core/scan_review/review_report.h"
#include "core/scan_review/review_verdict.h"
#include "protocol/scan_review/request_checks.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/support/run_task.h"

namespace lumivane::core::scan_review {
namespace {

namespace sr = ::lumivane::scan_review;
using core::Failure;
using core::FailureKind;
using core::runtime::StopFlag;
using core::runtime::Task;
using lumivane::testing::run;

constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUg==";

std::string completed_reply(const std::string& text) {
  return R"({"id":"r","status":"completed","output":[{"type":"message","role":"assistant",)"
         R"("content":[{"type":"output_text","text":)" +
         json::to_json(text) + "}]}]}";
}

class OnePieceTest : public core::ai::testing::ClientTest {
 protected:
  // Starts the server, answering every request with `reply` once `held` is ready.
  core::ai::ModelClientHandle serve(std::string reply, std::shared_future<void> held = ready()) {
    fake_.post("/v1/responses", [reply, held](const httplib::Request&, httplib::Response& res) {
      held.wait();
      res.set_content(reply, "application/json");
    });
    fake_.start();
    return std::make_shared<core::ai::ResponsesClient>(fake_.url("/v1"), "sk-test", cloud_http());
  }
  static std::shared_future<void> ready() {
    std::promise<void> now;
    now.set_value();
    return now.get_future().share();
  }
  json::Value sent() { return json::parse(fake_.requests().at(0).body).value(); }

  core::ai::testing::FakeProvider fake_;
};

sr::AdjudicationRequest recheck_request() {
  sr::AdjudicationRequest r{"Look for nodules.", "Is a nodule seen?", {}};
  for (int i = 0; i < 2; ++i) {
    sr::AdjudicationImage c;
    c.captureId = "cap-" + std::to_string(i);
    c.series = "Series 1";
    c.modality = "CT";
    c.slice = static_cast<std::uint32_t>(i + 1);
    c.count = 5;
    c.window = {"Soft tissue", 400, 40};
    c.data = kPng;
    c.priorAnswer = i == 0 ? sr::CheckAnswer::yes : sr::CheckAnswer::no;
    c.priorNote = "Round opacity.";
    r.images.push_back(std::move(c));
  }
  return r;
}

// A ruling that names a capture the request did not send keeps its answer without it.
TEST(Recheck, KeepsOnlyACaptureIdItSent) {
  for (const auto& [named, kept] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"cap-1", "cap-1"}, {"cap-7", std::nullopt}}) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    core::ai::testing::FakeProvider fake;
    fake.post("/v1/responses", [named](const httplib::Request&, httplib::Response& res) {
      res.set_content(completed_reply(R"({"answer":"yes","bestCaptureId":")" + named +
                                      R"(","explanation":"Seen on image 1."})"),
                      "application/json");
    });
    fake.start();
    auto client = std::make_shared<core::ai::ResponsesClient>(
        fake.url("/v1"), "sk-test", core::net::http_client_for(core::net::NetPurpose::CloudAi));
    auto ruling = run(recheck_disagreement(client, "main-model", recheck_request(),
                                           core::runtime::make_stop_flag()));
    ASSERT_TRUE(ruling) << ruling.error().message;
    EXPECT_EQ(ruling->answer, sr::CheckAnswer::yes);
    EXPECT_EQ(ruling->bestCaptureId, kept);
    EXPECT_EQ(ruling->explanation, "Seen on image 1.");
    const auto body = json::parse(fake.requests().at(0).body).value();
    std::vector<std::string> keys;
    for (const auto& m : body.as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "instructions", "input", "text", "reasoning",
                                              "max_output_tokens", "store"}));
    EXPECT_EQ(body.as_object().find("model")->as_string(), "main-model");
    // The question, then a header and an image per capture.
    EXPECT_EQ(body.as_object()
                  .find("input")
                  ->as_array()[0]
                  .as_object()
                  .find("content")
                  ->as_array()
                  .size(),
              5u);
  }
}

// Holds the server's replies until it is opened; opened at the latest when it goes, so
// that a held handler ends before its server stops.
class Gate {
 public:
  std::shared_future<void> held() const { return held_; }
  void open() {
    std::call_once(opened_, [this] { promise_.set_value(); });
  }
  ~Gate() { open(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> held_ = promise_.get_future().share();
  std::once_flag opened_;
};

// A reply after the limit is dropped with the time-out sentence; one within it is used.
// The first reply is held until the first call has ended, so it cannot come in time.
TEST_F(OnePieceTest, TheTimeLimitDropsALateReply) {
  Gate gate;
  auto client = serve(completed_reply(R"({"report":"Draft."})"), gate.held());
  const auto body = [] { return json::Value(json::Object{}); };
  auto late = run(
      with_ai_timeout(client, body(), core::runtime::make_stop_flag(), std::chrono::seconds(1)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, FailureKind::timed_out);
  EXPECT_EQ(late.error().message, kAiTimedOut);
  gate.open();
  auto in_time = run(
      with_ai_timeout(client, body(), core::runtime::make_stop_flag(), std::chrono::seconds(60)));
  EXPECT_TRUE(in_time);
}

// An empty draft is no report: stored, the finished review would wait for it for ever.
TEST_F(OnePieceTest, AnEmptyReportFails) {
  auto client = serve(completed_reply(R"({"report":" \n "})"));
  ScanReview review;
  review.options.instruction = "Look for nodules.";
  review.targets.push_back({{"1.2", "1.2.3", "1.2.3.4", 1}, "Series 1", 1, 1, "h", std::nullopt});
  auto drafted =
      run(draft_review_report(client, "main-model", review, {}, core::runtime::make_stop_flag()));
  ASSERT_FALSE(drafted);
  EXPECT_EQ(drafted.error().message, "AI could not draft the report. Try again.");
  EXPECT_EQ(fake_.count(), 1u);
}

// ---- condensing ----

// A review of thousands of frames in two windows still fits the impression and the
// report requests: empty observations go, the rest are thinned evenly, first and last
// kept, until the checks and the byte limits pass.
TEST(Condense, AReviewTooLargeForItsRequestsIsCondensedToFit) {
  const std::string long_text(1500, 'x');
  const std::string wide_text = [] {
    std::string t;
    for (int i = 0; i < 1500; ++i) t += "\u4e00";  // three bytes each
    return t;
  }();
  for (const std::string* text : {&long_text, &wide_text}) {
    sr::SynthesisRequest impression{"Look for nodules.", "", "", {}, {}};
    sr::SynthesisTally tally{"q1", "Is a nodule seen?", {}, {}, 0, std::nullopt};
    for (std::uint32_t i = 1; i <= 4500; ++i) {
      tally.yes.push_back({"Series 1", i, "Seen."});
      tally.no.push_back({"Series 1", i, "Not seen."});
    }
    impression.tallies.push_back(tally);
    sr::ReviewReportRequest report;
    report.instruction = "Look for nodules.";
    report.series = {{"Series 1", "CT", 100000}};
    for (std::uint32_t i = 1; i <= 9000; ++i) {
      const std::string& t = i % 3 == 0 ? std::string() : *text;
      impression.observations.push_back({"Series 1", i, t});
      report.observations.push_back({"Series 1", i, "Lung", t});
      report.measurements.push_back({"Series 1", i, "nodule", sr::MeasureKind::length, 4.5, "mm"});
    }
    condense_impression_request(impression);
    EXPECT_TRUE(sr::validate_synthesis_request(impression));
    EXPECT_LE(sr::serialize_synthesis_request(impression).size(),
              sr::impression_request_limit.bytes);
    EXPECT_EQ(impression.tallies[0].yes.front().slice, 1u);
    EXPECT_EQ(impression.tallies[0].yes.back().slice, 4500u);
    ASSERT_FALSE(impression.observations.empty());
    EXPECT_TRUE(std::ranges::none_of(impression.observations,
                                     [](const auto& o) { return o.text.empty(); }));
    EXPECT_EQ(impression.observations.back().slice, 8999u);

    condense_report_request(report);
    EXPECT_TRUE(sr::validate_report_request(report));
    EXPECT_TRUE(sr::write_within_limit(report, sr::report_request_limit));
    EXPECT_EQ(report.measurements.back().slice, 9000u);
  }
}

// A review of `frames` images in one series, each seen in the display windows `windows`
// in turn, its two questions answered `answers(image, window)` (from 0), each observation
// `text`.
template <class Answers>
ScanReview review_of(std::uint32_t frames, std::vector<std::string> windows,
                     const std::string& text, Answers answers) {
  ScanReview review;
  review.options.instruction = "Look for nodules.";
  review.targets.push_back({{"1.2", "1.2.3", "1.2.3.1", 1}, "Series 1", 1, 1, "h", std::nullopt});
  review.checklist = {{"q1", "Is a nodule seen?"}, {"q2", "Is the lung base clear?"}};
  sr::ReviewBatch batch;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::size_t w = 0; w < windows.size(); ++w) {
      sr::BatchObservation o;
      // Frames of up to 1000 in each image.
      o.target = {"1.2", "1.2.3", "1.2.3." + std::to_string(i / 1000 + 1), i % 1000 + 1};
      o.series = "Series 1";
      o.slice = i + 1;
      o.window = windows[w];
      o.text = text;
      const auto [q1, q2] = answers(i, w);
      o.checks = {{"q1", q1, "Seen."}, {"q2", q2, "Clear."}};
      batch.observations.push_back(std::move(o));
    }
  }
  review.batches.push_back(std::move(batch));
  return review;
}

// One window; the two questions answered yes on the first `q1_yes` and `q2_yes` images
// and no on the rest.
ScanReview answered_review(std::uint32_t frames, std::uint32_t q1_yes, std::uint32_t q2_yes,
                           const std::string& text) {
  return review_of(frames, {"Lung"}, text, [&](std::uint32_t i, std::size_t) {
    const auto side = [&](std::uint32_t yes) {
      return i < yes ? sr::CheckAnswer::yes : sr::CheckAnswer::no;
    };
    return std::pair{side(q1_yes), side(q2_yes)};
  });
}

struct CountedReview {
  std::uint32_t frames, q1_yes, q2_yes;
};
// 5 yes and 2,395 no; at 5,000 images 2,500 on each side of q2.
constexpr CountedReview kCountedReviews[] = {{2400, 5, 1200}, {5000, 10, 2500}};

// The request text of the one request a server on 127.0.0.1 received for `step`, which
// it answered with `reply`.
template <class Step>
json::Value sent_request_text(const std::string& reply, Step step) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  core::ai::testing::FakeProvider fake;
  fake.post("/v1/responses", [reply](const httplib::Request&, httplib::Response& res) {
    res.set_content(completed_reply(reply), "application/json");
  });
  fake.start();
  auto client = std::make_shared<core::ai::ResponsesClient>(
      fake.url("/v1"), "sk-test", core::net::http_client_for(core::net::NetPurpose::CloudAi));
  step(client);
  EXPECT_EQ(fake.count(), 1u);
  if (fake.count() != 1u) return {};
  const json::Value body = json::parse(fake.requests().at(0).body).value();
  const json::Value& input = body.as_object().find("input")->as_array().at(0);
  return json::parse(input.as_object().find("content")->as_string()).value();
}

// An impression request too large for its checks lists at most 2,000 images a side, and
// each tally states its true numbers beside them, so that the impression rests on them.
TEST(Condense, ACondensedImpressionStatesEachTallysTrueCounts) {
  for (const CountedReview& r : kCountedReviews) {
    const ScanReview review = answered_review(r.frames, r.q1_yes, r.q2_yes, "Clear.");
    const auto tallies = tally_checklist_answers(review.checklist, review.batches);
    sr::SynthesisRequest request{
        "Look for nodules.", "", "", build_synthesis_tallies(tallies, {}), {}};
    const json::Value sent = sent_request_text(
        R"({"impression":"No nodule.","confidence":"high","answers":[]})", [&](auto client) {
          auto written = run(write_review_impression(client, "main-model", request,
                                                     core::runtime::make_stop_flag()));
          EXPECT_TRUE(written) << written.error().message;
        });
    const json::Array& sent_tallies = sent.as_object().find("tallies")->as_array();
    ASSERT_EQ(sent_tallies.size(), 2u) << r.frames;
    const std::uint32_t yes[] = {r.q1_yes, r.q2_yes};
    for (std::size_t i = 0; i < 2; ++i) {
      const json::Object& tally = sent_tallies[i].as_object();
      std::vector<std::string> keys;
      for (const auto& m : tally) keys.push_back(m.key);
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "question", "yes", "yesCount", "no",
                                                "noCount", "unclear", "ruling"}));
      EXPECT_EQ(tally.find("yesCount")->to_f64(), yes[i]) << r.frames << " q" << i + 1;
      EXPECT_EQ(tally.find("noCount")->to_f64(), r.frames - yes[i]) << r.frames << " q" << i + 1;
      EXPECT_EQ(tally.find("yes")->as_array().size(), std::min<std::size_t>(yes[i], 2000));
      EXPECT_EQ(tally.find("no")->as_array().size(),
                std::min<std::size_t>(r.frames - yes[i], 2000));
    }
  }
}

// A report request too large for its limits states every verdict answer's true numbers
// of yes, no and unclear images beside the observations it still lists; one that fits
// keeps the verdict text.
TEST(Condense, ACondensedReportStatesEveryAnswersTrueCounts) {
  std::string wide_text;
  for (int i = 0; i < 1500; ++i) wide_text += "\u4e00";  // three bytes each
  // The last images answer the second question unclear.
  constexpr std::uint32_t kUnclear = 300;
  for (const CountedReview& r : kCountedReviews) {
    for (const bool wide : {true, false}) {
      ScanReview review =
          answered_review(r.frames, r.q1_yes, r.q2_yes, wide ? wide_text : "Clear.");
      auto& observations = review.batches.front().observations;
      for (std::uint32_t i = r.frames - kUnclear; i < r.frames; ++i)
        observations[i].checks[1].answer = sr::CheckAnswer::unclear;
      const auto tallies = tally_checklist_answers(review.checklist, review.batches);
      const std::vector<sr::SynthesisAnswer> answers = {{"q1", sr::CheckAnswer::no, "Not seen."},
                                                        {"q2", sr::CheckAnswer::yes, "Clear."}};
      review.verdict = sr::ReviewVerdict{"No nodule.", sr::Confidence::high,
                                         build_verdict_answers(tallies, answers, {})};
      const json::Value sent = sent_request_text(R"({"report":"Draft."})", [&](auto client) {
        auto drafted = run(
            draft_review_report(client, "main-model", review, {}, core::runtime::make_stop_flag()));
        EXPECT_TRUE(drafted) << drafted.error().message;
      });
      const std::string& verdict = sent.as_object().find("verdict")->as_string();
      const bool condensed = sent.as_object().find("observations")->as_array().size() < r.frames;
      // Only the wide texts of 2,400 images overflow the byte limit; 5,000 observations
      // are more than the request takes.
      EXPECT_EQ(condensed, wide || r.frames > 4000) << r.frames;
      const std::string q1 = "Images: yes on " + std::to_string(r.q1_yes) + ", no on " +
                             std::to_string(r.frames - r.q1_yes) + ", unclear on 0.";
      const std::string q2 = "Images: yes on " + std::to_string(r.q2_yes) + ", no on " +
                             std::to_string(r.frames - r.q2_yes - kUnclear) + ", unclear on " +
                             std::to_string(kUnclear) + ".";
      if (condensed) {
        EXPECT_EQ(verdict,
                  "Impression (high confidence): No nodule.\nIs a nodule seen? no: Not seen. " +
                      q1 + "\nIs the lung base clear? yes: Clear. " + q2);
      } else {
        EXPECT_EQ(verdict, format_verdict_text(review.verdict));
        EXPECT_EQ(verdict.find("Images:"), std::string::npos);
      }
    }
  }
}

// The verdict text that the report step sent for `review`, its verdict given by the
// model's `answers` and the `rulings`.
std::string sent_verdict_text(ScanReview& review, const std::vector<sr::SynthesisAnswer>& answers,
                              const Rulings& rulings) {
  const auto tallies = tally_checklist_answers(review.checklist, review.batches);
  review.verdict = sr::ReviewVerdict{"No nodule.", sr::Confidence::high,
                                     build_verdict_answers(tallies, answers, rulings)};
  const json::Value sent = sent_request_text(R"({"report":"Draft."})", [&](auto client) {
    auto drafted =
        run(draft_review_report(client, "main-model", review, {}, core::runtime::make_stop_flag()));
    EXPECT_TRUE(drafted) << drafted.error().message;
  });
  if (sent.kind() != json::Value::Kind::object) return {};
  return sent.as_object().find("verdict")->as_string();
}

// Every line of a condensed report's verdict counts yes, no and unclear in images, with
// single spaces: an answer with a ruling states its unclear images beside its yes and
// no, and a review in two display windows counts an image once, however many of its
// answers were unclear. (Both reviews hold more observations than the request takes.)
TEST(Condense, EveryLineOfACondensedReportCountsImages) {
  using A = sr::CheckAnswer;
  struct Case {
    std::string name;
    ScanReview review;
    std::vector<sr::SynthesisAnswer> answers;
    Rulings rulings;
    std::string lines;  // the lines after the impression's
  };
  const Case cases[] = {
      // 5,000 images: q1 yes on the first 5 and unclear on the last 1,664; q2 no on all.
      {"a ruling with unclear images",
       review_of(5000, {"Lung"}, "Clear.",
                 [](std::uint32_t i, std::size_t) {
                   return std::pair{i < 5 ? A::yes : i >= 3336 ? A::unclear : A::no, A::no};
                 }),
       {{"q1", A::yes, "Seen."}},
       {{"q1", sr::ReviewAdjudication{A::yes, std::nullopt, "Seen on image 3."}}},
       "Is a nodule seen? yes: Seen. Images disagreed (yes on 5, no on 3331, unclear on 1664); "
       "ruling: Seen on image 3.\nIs the lung base clear? unclear: Images: yes on 0, no on "
       "5000, unclear on 0."},
      // 2,001 images in two windows: image 1 unclear in the first and no in the second,
      // images 2 to 1,001 no in both, the last 1,000 unclear in both; q2 yes on all.
      {"two display windows",
       review_of(2001, {"Lung", "Soft tissue"}, "Clear.",
                 [](std::uint32_t i, std::size_t w) {
                   const A q1 = i >= 1001 || (i == 0 && w == 0) ? A::unclear : A::no;
                   return std::pair{q1, A::yes};
                 }),
       {{"q1", A::no, "Not seen."}, {"q2", A::yes, ""}},
       {},
       "Is a nodule seen? no: Not seen. Images: yes on 0, no on 1001, unclear on 1000.\nIs the "
       "lung base clear? yes: Images: yes on 2001, no on 0, unclear on 0."},
  };
  for (Case c : cases) {
    EXPECT_EQ(sent_verdict_text(c.review, c.answers, c.rulings),
              "Impression (high confidence): No nodule.\n" + c.lines)
        << c.name;
  }
}

// A review that fits its requests is sent whole: empty observations too, and every
// image of each tally.
TEST(Condense, ARequestThatFitsIsLeftWhole) {
  sr::SynthesisRequest impression{"Look for nodules.", "", "", {}, {}};
  sr::SynthesisTally tally{"q1", "Is a nodule seen?", {}, {}, 2, std::nullopt};
  sr::ReviewReportRequest report;
  report.instruction = "Look for nodules.";
  report.series = {{"Series 1", "CT", 9}};
  for (std::uint32_t i = 1; i <= 9; ++i) {
    for (const char* window : {"Lung", "Soft tissue"}) {
      const std::string text = i == 4 || i == 7 ? "" : "Clear lungs.";
      tally.no.push_back({"Series 1", i, "Lungs clear."});
      impression.observations.push_back({"Series 1", i, text});
      report.observations.push_back({"Series 1", i, window, text});
    }
  }
  impression.tallies.push_back(tally);
  const auto whole_impression = impression;
  const auto whole_report = report;
  condense_impression_request(impression);
  condense_report_request(report);
  EXPECT_EQ(impression, whole_impression);
  EXPECT_EQ(report, whole_report);
  EXPECT_EQ(impression.observations.size(), 18u);
  EXPECT_EQ(report.observations.size(), 18u);
}

// In a study review a small series keeps its entries when the large ones are thinned:
// every series gets its share of what fits.
TEST(Condense, ASmallSeriesKeepsItsEntries) {
  const std::string text(1500, 'x');
  sr::SynthesisRequest impression{"Look for nodules.", "", "", {}, {}};
  sr::SynthesisTally tally{"q1", "Is a nodule seen?", {}, {}, 0, std::nullopt};
  sr::ReviewReportRequest report;
  report.instruction = "Look for nodules.";
  report.series = {{"Series 1", "CT", 6000}, {"Series 2", "CT", 5}, {"Series 3", "CT", 6000}};
  for (const auto& [series, count] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"Series 1", 6000}, {"Series 2", 5}, {"Series 3", 6000}}) {
    for (std::uint32_t i = 1; i <= count; ++i) {
      tally.yes.push_back({series, i, "Seen."});
      impression.observations.push_back({series, i, text});
      report.observations.push_back({series, i, "Lung", text});
      report.measurements.push_back({series, i, "nodule", sr::MeasureKind::length, 4.5, "mm"});
    }
  }
  impression.tallies.push_back(tally);
  condense_impression_request(impression);
  condense_report_request(report);
  EXPECT_TRUE(sr::validate_synthesis_request(impression));
  EXPECT_LE(sr::serialize_synthesis_request(impression).size(), sr::impression_request_limit.bytes);
  EXPECT_TRUE(sr::write_within_limit(report, sr::report_request_limit));
  // Per series: how many entries are left, and that they are still in series order.
  const auto counts = [](const auto& list) {
    std::vector<std::size_t> n(3);
    for (std::size_t i = 0; i < list.size(); ++i) {
      ++n.at(std::stoul(list[i].series.substr(7)) - 1);
      if (i > 0) {
        EXPECT_LE(list[i - 1].series, list[i].series);
      }
    }
    return n;
  };
  for (const auto& n : {counts(impression.tallies[0].yes), counts(impression.observations),
                        counts(report.observations), counts(report.measurements)}) {
    EXPECT_EQ(n[1], 5u);
    EXPECT_GT(n[0], 5u);
    EXPECT_LE(std::max(n[0], n[2]) - std::min(n[0], n[2]), 1u);
  }
}

// Shares: a series smaller than its share keeps every entry, the others split the rest.
TEST(SpreadSample, BySeriesSharesAmongTheSeries) {
  std::vector<sr::SynthesisImage> list;
  for (const auto& [series, count] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"Series 1", 10}, {"Series 2", 2}, {"Series 3", 10}}) {
    for (std::uint32_t i = 1; i <= count; ++i) list.push_back({series, i, ""});
  }
  for (const auto& [k, expected] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {22, {10, 2, 10}}, {8, {3, 2, 3}}, {3, {1, 1, 1}}, {2, {1, 0, 1}}, {0, {0, 0, 0}}}) {
    std::vector<std::size_t> n(3);
    const auto picked = pick_spread_by_series(std::span<const sr::SynthesisImage>(list), k);
    for (const auto& image : picked) ++n.at(std::stoul(image.series.substr(7)) - 1);
    EXPECT_EQ(n, expected) << k;
    EXPECT_TRUE(std::ranges::is_sorted(picked, {}, [](const sr::SynthesisImage& t) {
      return std::pair(t.series, t.slice);
    })) << k;
  }
}

TEST(SpreadSample, TakesTheEndsAndTheMiddle) {
  const std::vector<int> seven{0, 1, 2, 3, 4, 5, 6};
  for (const auto& [n, expected] : std::vector<std::pair<std::size_t, std::vector<int>>>{
           {2, {0, 1}}, {4, {0, 2, 3}}, {5, {0, 2, 4}}, {6, {0, 3, 5}}, {7, {0, 3, 6}}}) {
    EXPECT_EQ(pick_spread_sample(std::span<const int>(seven.data(), n), 3), expected) << n;
  }
}

}  // namespace
}  // namespace lumivane::core::scan_review
