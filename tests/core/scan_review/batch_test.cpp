// The batch step against a Responses server on 127.0.0.1, the application of its answer,
// the cleaning of finding labels, and the run loop over a real library with scripted
// rendering and later stages, its batches asked of that server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/ai/responses_client.h"
#include "core/scan_review/apply_batch.h"
#include "core/scan_review/review_api.h"
#include "core/scan_review/review_runner.h"
#include "core/scan_review/review_start.h"
#include "protocol/scan_review/checkpoint.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/responses_reply.h"
#include "tests/core/scan_review/review_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/run_task.h"

namespace lumivane::core::scan_review {
namespace {

namespace sr = ::lumivane::scan_review;
using lumivane::testing::run;

// Builds a capture whose plane makes lengths easy to check: the image runs 100 along x and 100
// along y over bounds of 0 to 1, so a horizontal step of 0.1 in image fractions is 10 mm. With
// spacing false the same points can be measured in pixels alone.
ReviewCapture capture_of(const ImageReference& target, std::string id, std::uint32_t slice,
                         bool spacing = true) {
  ReviewCapture c;
  c.target = target;
  c.origin = {0, 0, 0};
  c.xEnd = {100, 0, 0};
  c.yEnd = {0, 100, 0};
  c.normal = {0, 0, -1};
  c.up = {0, -1, 0};
  c.bounds = {0, 1, 0, 1};
  c.hasSpacing = spacing;
  c.captureId = std::move(id);
  c.series = "S1";
  c.modality = "CT";
  c.window = {"Soft tissue", 400, 40};
  c.image = "iVBORw0KGgo=";
  c.slice = slice;
  c.count = 5;
  return c;
}

// Writes an answer with one empty-handed entry per id, in the order given, so a caller can leave
// out, repeat or add ids to misfit a batch. The extra text lands inside the summary's JSON string
// and must already be escaped for it.
std::string answer_json(const std::vector<std::string>& capture_ids,
                        const std::string& extra = "") {
  std::string images;
  for (const auto& id : capture_ids) {
    if (!images.empty()) images += ",";
    images +=
        R"({"captureId":")" + id +
        R"(","observation":"Clear lungs.","marks":[],"measurements":[],"keyImage":null,"note":null,"checks":[]})";
  }
  return R"({"summary":"So far clear.)" + extra + R"(","images":[)" + images + "]}";
}

// ---- labels ----

TEST(CleanFindingLabel, RemovesTheModelsCodesAndKeepsRealLabels) {
  // The pairs mark the border between a code and anatomy. A code goes when a colon, a spaced dash
  // or a finding follows it, yet "F3" alone stays because nothing else would be left. "L5
  // vertebra" and "L4-L5 disc bulge" look like codes but name real places, and "Finding:" is a
  // word, unlike "FindA:". Taking out a slice or image reference also closes the gap it leaves, as
  // in "Mass size".
  const std::vector<std::pair<std::string, std::string>> table = {
      {"L1: nodule (slice 12)", "nodule"},
      {"F3", "F3"},
      {"F3 mass", "mass"},
      {"FindA: pleural effusion", "pleural effusion"},
      {"RM2 - hilar node", "hilar node"},
      {"Mass  (image 4, left)   size", "Mass size"},
      {"  Right lower lobe nodule, image 7 ", "Right lower lobe nodule"},
      {"Findings consistent with atelectasis", "Findings consistent with atelectasis"},
      {"Finding: small cyst", "Finding: small cyst"},
      {"L4-L5 disc bulge", "L4-L5 disc bulge"},
      {"L5 vertebra", "L5 vertebra"},
      {"M1 segment occlusion", "M1 segment occlusion"},
      {"C7 spinous process", "C7 spinous process"},
      {"Liver segment 4 hypodensity", "Liver segment 4 hypodensity"},
  };
  for (const auto& [label, cleaned] : table)
    EXPECT_EQ(clean_finding_label(label), cleaned) << label;
}

TEST(CutToUtf16Units, CutsAtWholeCharacters) {
  // The four-byte character takes two UTF-16 units, so the whole text is 1 + 2 = 3 units. A limit
  // of 2 would split the pair, and the character is dropped entirely; a limit of 3 keeps it.
  EXPECT_EQ(cut_to_utf16_units("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(cut_to_utf16_units("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
}

// ---- the answer against its batch ----

TEST(ValidateBatchResult, RefusesWhatDoesNotFitTheBatch) {
  sr::BatchReviewRequest request;
  request.mark = true;
  request.checklist = {{"q1", "Nodule?"}, {"q2", "Effusion?"}};
  request.images.resize(2);
  request.images[0].captureId = "a";
  request.images[1].captureId = "b";
  // Gives an empty string for an accepted answer and a separate word for one that does not parse,
  // so a typing slip in the test's JSON cannot pass for a refusal by the validation.
  const auto check = [&](const std::string& text) -> std::string {
    auto read = sr::read_review_result(text);
    if (!read) return "unreadable";
    auto ok = validate_batch_result(*read, request);
    return ok ? "" : ok.error();
  };
  const std::string missing =
      "AI did not account for every image in this batch. Resume to retry it.";
  EXPECT_EQ(check(answer_json({"a", "b"})), "");
  EXPECT_EQ(check(answer_json({"a"})), missing);
  // Two entries for two images, so a mere count would accept this; the repeated "a" leaves "b"
  // without an entry.
  EXPECT_EQ(check(answer_json({"a", "a"})), missing);
  EXPECT_EQ(check(answer_json({"a", "b", "c"})), missing);
  // Opens an answer up to the marks of image "a"; the text after it closes that image and adds a
  // plain "b". Any refusal below therefore comes from the mark put between them, not from a
  // missing image.
  const std::string mark_of =
      R"({"summary":"","images":[{"captureId":"a","observation":"","marks":[)";
  const std::string rest =
      R"(],"measurements":[],"keyImage":null,"note":null,"checks":[]},)"
      R"({"captureId":"b","observation":"","marks":[],"measurements":[],"keyImage":null,"note":null,"checks":[]}]})";
  EXPECT_EQ(
      check(mark_of + R"({"kind":"label","label":"x","points":[[0.1,0.1],[0.2,0.2]]})" + rest),
      "AI returned an invalid mark. Resume to retry this batch.");
  EXPECT_EQ(check(mark_of + R"({"kind":"point","label":"   ","points":[[0.1,0.1]]})" + rest),
            "Invalid mark label.");
  // Points are fractions of the image, so 1.2 lies outside it even though the other coordinate is
  // fine.
  EXPECT_EQ(check(mark_of + R"({"kind":"point","label":"x","points":[[0.1,1.2]]})" + rest),
            "Invalid mark points.");

  // Validation also tidies the answer it is given, in place. The label loses its outer spaces, the
  // check "q5" goes because the checklist holds q1 and q2, and of the two replies to q1 the first
  // one, "yes", is kept.
  auto read = sr::read_review_result(
      R"({"summary":"","images":[{"captureId":"a","observation":"","marks":[{"kind":"point","label":"  nodule  ","points":[[0.5,0.5]]}],"measurements":[],"keyImage":null,"note":null,)"
      R"("checks":[{"id":"q1","answer":"yes","note":""},{"id":"q5","answer":"no","note":""},{"id":"q1","answer":"no","note":""}]},)"
      R"({"captureId":"b","observation":"","marks":[],"measurements":[],"keyImage":null,"note":null,"checks":[]}]})");
  ASSERT_TRUE(read);
  ASSERT_TRUE(validate_batch_result(*read, request));
  EXPECT_EQ(read->images[0].marks[0].label, "nodule");
  ASSERT_EQ(read->images[0].checks.size(), 1u);
  EXPECT_EQ(read->images[0].checks[0].answer, sr::CheckAnswer::yes);
  // The same request with marking turned off: a well-formed mark that passed the reading is now
  // reason enough to refuse the whole answer.
  request.mark = false;
  auto again = sr::read_review_result(
      mark_of + R"({"kind":"point","label":"x","points":[[0.1,0.1]]})" + rest);
  EXPECT_EQ(validate_batch_result(*again, request).error(),
            "AI returned marks for a review with marking disabled. Resume to retry.");
}

// ---- the stream ----

std::string sse_of(const std::vector<std::string>& events) {
  std::string out;
  // The blank line ends each event. An event has to be a single line, which holds for deltas
  // because their text goes through the JSON writer and its line breaks come out escaped.
  for (const auto& e : events) out += "data: " + e + "\n\n";
  return out;
}
std::string delta(const std::string& text) {
  return R"({"type":"response.output_text.delta","delta":)" + json::to_json(text) + "}";
}
constexpr const char* kCompleted =
    R"({"type":"response.completed","response":{"status":"completed"}})";

class BatchStreamTest : public core::ai::testing::ClientTest {
 protected:
  sr::BatchReviewRequest request() {
    sr::BatchReviewRequest r;
    r.instruction = "Look for nodules.";
    r.mark = true;
    r.total = 5;
    r.images.resize(1);
    r.images[0].captureId = "cap-1";
    r.images[0].series = "S1";
    r.images[0].modality = "CT";
    r.images[0].slice = 1;
    r.images[0].count = 5;
    r.images[0].window = {"Soft tissue", 400, 40};
    r.images[0].data = "iVBORw0KGgo=";
    return r;
  }

  // Runs the real batch step once against a server that replies with exactly this body, and keeps
  // the request it received for the caller to look at. Each call has its own server, so the first
  // recorded request is the one just sent; if none arrived, the checked access throws.
  StepResult<sr::ReviewResult> send(const std::string& body) {
    core::ai::testing::FakeProvider fake;
    // The body is captured by value because the handler runs on a server thread.
    fake.post("/v1/responses", [body](const httplib::Request&, httplib::Response& res) {
      core::ai::testing::FakeProvider::sse(res, {body});
    });
    fake.start();
    auto client =
        std::make_shared<core::ai::ResponsesClient>(fake.url("/v1"), "sk-test", cloud_http());
    auto result =
        run(review_batch(client, "review-model", request(), core::runtime::make_stop_flag()));
    sent = json::parse(fake.requests().at(0).body).value();
    return result;
  }
  json::Value sent;
};

TEST_F(BatchStreamTest, ReadsTheAnswerAndEndsOnEachBadStream) {
  const std::string answer = answer_json({"cap-1"});
  // The answer is cut after 20 bytes, in the middle of its JSON, so neither delta can be read
  // alone and the step has to join them before parsing.
  auto good = send(sse_of({delta(answer.substr(0, 20)), delta(answer.substr(20)), kCompleted}));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->images.at(0).observation, "Clear lungs.");
  const auto& body = sent.as_object();
  std::vector<std::string> keys;
  for (const auto& m : body) keys.push_back(m.key);
  // The list compares order as well as presence, so adding, dropping or moving a field of the
  // request body fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "instructions", "input", "text", "reasoning",
                                            "max_output_tokens", "store", "stream"}));
  EXPECT_EQ(body.find("model")->as_string(), "review-model");
  const auto& content = body.find("input")->as_array()[0].as_object().find("content")->as_array();
  // One text for the whole batch, then a text and a picture for each image: 1 + 2 × 1 = 3 parts,
  // with the picture last.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[2].as_object().find("image_url")->as_string(),
            "data:image/png;base64,iVBORw0KGgo=");
  // Line ends after the answer are white space.
  auto line_ended = send(sse_of({delta(answer + "\n"), delta("\r\n"), kCompleted}));
  ASSERT_TRUE(line_ended) << line_ended.error().message;
  EXPECT_EQ(line_ended->images.at(0).captureId, "cap-1");

  // Each stream is paired with the sentence it must end in. Text after the JSON makes the answer
  // unreadable, whereas the line ends above did not. The oversized stream has no completion event
  // either, yet it must report its size and not an interruption.
  const std::vector<std::pair<std::string, std::string>> table = {
      // A whole answer without its completion event.
      {sse_of({delta(answer)}),
       "The review connection was interrupted. Resume to retry this batch."},
      {sse_of({delta(answer_json({"cap-2"})), kCompleted}),
       "AI did not account for every image in this batch. Resume to retry it."},
      {sse_of({delta(answer + " trailing"), kCompleted}),
       "AI returned a review that could not be read. Resume to retry."},
      {sse_of({delta(std::string(80'001, 'x'))}), "The review response exceeded its size limit."},
      {sse_of({delta("{"), R"({"type":"response.incomplete","response":{"status":"incomplete"}})"}),
       "AI could not complete this batch. Resume to retry."},
  };
  for (const auto& [stream, text] : table) {
    auto result = send(stream);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, text);
  }
}

// A client whose stream gives a delta and then one failure.
class FailingStreamClient final : public core::ai::ModelClient {
 public:
  explicit FailingStreamClient(core::Failure failure) : failure_(std::move(failure)) {}
  core::runtime::Task<core::ai::ModelResult<core::ai::ResponsesReply>> complete(
      core::ai::ResponsesBody, core::runtime::StopFlag) const override {
    co_return std::unexpected(failure_);
  }
  // Opening the stream succeeds; the failure comes later, as an item of it. That puts the batch
  // step in the position of having read part of an answer when the connection breaks.
  core::runtime::Task<core::ai::ModelResult<std::unique_ptr<core::ai::EventStream>>> stream(
      core::ai::ResponsesBody, core::runtime::StopFlag) const override {
    std::unique_ptr<core::ai::EventStream> events = std::make_unique<Listed>(failure_);
    co_return events;
  }

 private:
  // Counts its calls: the first gives a delta holding "{", the second the failure, and later ones
  // the end of the stream. It keeps its own copy of the failure, so it does not depend on the
  // client outliving it.
  struct Listed final : core::ai::EventStream {
    explicit Listed(core::Failure failure) : failure(std::move(failure)) {}
    core::runtime::Task<std::optional<core::ai::EventItem>> next() override {
      if (++read == 1) co_return core::ai::EventItem(*json::parse(delta("{")));
      if (read == 2) co_return core::ai::EventItem(std::unexpected(failure));
      co_return std::nullopt;
    }
    core::Failure failure;
    int read = 0;
  };
  core::Failure failure_;
};

// A stream cut short is told by its kind, whatever its words: it is the review's own
// interruption, which a resume retries; another failure keeps its sentence.
TEST_F(BatchStreamTest, AStreamCutShortIsToldByItsKind) {
  // The second case puts the client's interruption text under another kind. It must come through
  // unchanged, which would not happen if the step recognised interruptions by their wording.
  const std::tuple<core::Failure, std::string> cases[] = {
      {{core::FailureKind::incomplete, "The stream was cut short."},
       "The review connection was interrupted. Resume to retry this batch."},
      {{core::FailureKind::unreachable, std::string(core::ai::kInterruptedBeforeCompleteText)},
       std::string(core::ai::kInterruptedBeforeCompleteText)},
  };
  for (const auto& [failure, text] : cases) {
    auto client = std::make_shared<FailingStreamClient>(failure);
    auto result =
        run(review_batch(client, "review-model", request(), core::runtime::make_stop_flag()));
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, text);
  }
}

// ---- applying ----

TEST(ApplyBatch, MakesItsItemsUnderProgramIds) {
  ScanReview review;
  review.id = "4b8c6a3e-1f2d-4c5b-9a7e-0d1c2b3a4f5e";
  review.createdAt = review.updatedAt = "2024-05-01T10:00:00.000Z";
  review.options.instruction = "Look for nodules.";
  review.options.mark = review.options.measure = true;
  for (std::uint32_t i = 1; i <= 6; ++i) {
    sr::ReviewTarget t;
    t.target = {"1.2.3", "1.2.3.4", "1.2.3.4." + std::to_string(i), 1};
    t.series = "S1";
    t.slice = i;
    t.count = 6;
    t.hash = std::string(64, 'a');
    review.targets.push_back(t);
  }
  // Four of six targets are done. The two earlier batches cover 0 to 2 and 2 to 4, joining without
  // a gap and ending at the cursor, so the next batch must hold targets 4 and 5.
  review.cursor = 4;
  review.batches = {
      {.start = 0, .end = 2, .observations = {}, .annotationIds = {}, .measurements = {}},
      {.start = 2, .end = 4, .observations = {}, .annotationIds = {}, .measurements = {}}};
  // The captures follow the targets from the cursor on, in the same order. The second has no
  // spacing, which decides the unit of its measurement below.
  const std::vector<ReviewCapture> captures = {
      capture_of(review.targets[4].target, "c0", 5),
      capture_of(review.targets[5].target, "c1", 6, false)};
  sr::BatchReviewRequest request;
  request.mark = request.measure = true;
  for (const auto& c : captures) {
    sr::ReviewCapture image;
    image.captureId = c.captureId;
    request.images.push_back(image);
  }
  // The two lengths are labelled the wrong way round on purpose. Over a 100 mm width, 0.181 - 0.1
  // gives 8.1 mm for the "long" axis and 0.194 - 0.1 gives 9.4 mm for the "short" one. The second
  // image carries model codes in its labels to show that they are cleaned on the way in.
  auto answer = sr::read_review_result(
      R"({"summary":"Nodule seen.","images":[)"
      R"({"captureId":"c0","observation":"Nodule.","marks":[],"measurements":[)"
      R"({"kind":"length","label":"nodule long axis","points":[[0.1,0.1],[0.181,0.1]]},)"
      R"({"kind":"length","label":"nodule short axis","points":[[0.1,0.2],[0.194,0.2]]}],)"
      R"("keyImage":"Nodule","note":"Check this.","checks":[]},)"
      R"({"captureId":"c1","observation":"","marks":[)"
      R"({"kind":"point","label":"F1: nodule","points":[[0.5,0.5]]},)"
      R"({"kind":"point","label":"x","points":[[0.5,0.5]]},)"
      R"x({"kind":"arrow","label":"L1: hilar node (slice 6)","points":[[0.4,0.4],[0.6,0.6]]}],)x"
      R"("measurements":[{"kind":"ellipse","label":"cyst","points":[[0.2,0.2],[0.4,0.4]]}],"keyImage":null,"note":null,"checks":[]}]})");
  ASSERT_TRUE(answer);
  auto applied = apply_batch_result(review, captures, *answer, request);
  ASSERT_TRUE(applied) << applied.error().message;
  // An id is made from the review, the cursor before the batch, the image's place in the batch,
  // and the kind and place of the item. Nothing random enters it, so applying the same answer at
  // the same cursor gives the same ids again.
  const std::string base = "ai-" + review.id + "-4-";
  std::vector<std::string> ids;
  for (const auto& a : applied->annotations) ids.push_back(a.id);
  // Items come image by image, and within an image marks come before measurements, each numbered
  // from 0 within its kind. The index-based checks below rely on this order.
  EXPECT_EQ(ids,
            (std::vector<std::string>{base + "0-measure-0", base + "0-measure-1", base + "1-mark-0",
                                      base + "1-mark-1", base + "1-mark-2", base + "1-measure-0"}));
  EXPECT_EQ(applied->annotations[2].label, "AI: nodule");
  EXPECT_EQ(applied->annotations[4].label, "AI: hilar node");
  ASSERT_EQ(applied->keyImages.size(), 1u);
  EXPECT_EQ(applied->keyImages[0].id, base + "0-key");
  EXPECT_EQ(applied->keyImages[0].name, "AI: Nodule");
  ASSERT_EQ(applied->notes.size(), 1u);
  EXPECT_EQ(applied->notes[0].id, base + "0-note");
  EXPECT_EQ(applied->notes[0].text, "AI review: Check this.");
  // The new batch is appended after the two earlier ones, so it is the last.
  const auto& batch = applied->checkpoint.batches.back();
  ASSERT_EQ(batch.measurements.size(), 3u);
  // 8.1 mm labelled long and 9.4 mm labelled short trade labels.
  EXPECT_EQ(batch.measurements[0].label, "nodule short axis");
  EXPECT_EQ(batch.measurements[1].label, "nodule long axis");
  // The exchange of labels reaches the drawn annotation too, so the picture and the stored
  // measurement agree.
  EXPECT_EQ(applied->annotations[1].label, "AI: nodule long axis");
  EXPECT_EQ(batch.measurements[0].unit, "mm");
  EXPECT_EQ(batch.measurements[2].unit, "px");
  // The second image's observation is empty, but it still has its entry: one per image.
  EXPECT_EQ(batch.observations.size(), 2u);
  // The cursor moves by the two images applied, 4 + 2 = 6, which is the number of targets, and
  // that makes the review complete.
  EXPECT_EQ(applied->checkpoint.cursor, 6u);
  EXPECT_EQ(applied->checkpoint.status, sr::ReviewState::complete);
  EXPECT_EQ(applied->checkpoint.summary, "Nodule seen.");

  // One capture against a request and an answer for two images: the batch is refused as a whole
  // instead of being applied in part.
  std::vector<ReviewCapture> one = {captures[0]};
  EXPECT_EQ(apply_batch_result(review, one, *answer, request).error(),
            (core::Failure{core::FailureKind::invalid_data,
                           "Captured frames do not match this review checkpoint."}));
}

// ---- the run ----

using core::Failure;
using core::FailureKind;
using core::runtime::StopFlag;
using core::runtime::Task;

constexpr const char* kVerdictFailure = "AI could not write the impression. Resume to retry.";

// Scripted rendering and later stages; the batch requests go through the real batch step
// to a Responses server on 127.0.0.1, whose answer to each request `answer` decides from
// the batch's first image (1-based) and the number of the request for that batch. With
// `real_plan_` the plan is the real step too, answered by `plan_answer_`.
class RunLoopTest : public testing::ReviewTest, public ReviewSteps {
 protected:
  using Answer = std::function<void(std::uint32_t first, int attempt, httplib::Response&)>;

  void SetUp() override {
    ReviewTest::SetUp();
    // Proxy settings inherited from the environment could send requests for the local server
    // elsewhere, so they go before the client is made. This changes the environment of the whole
    // test process.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    fake_.post("/v1/responses", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = json::parse(req.body).value();
      const auto& format = body.as_object().find("text")->as_object().find("format")->as_object();
      // Plan and batch requests share one address; the name of the answer format they ask for
      // tells them apart.
      if (format.find("name")->as_string() == "scan_review_plan") return plan_answer_(res);
      const auto& content =
          body.as_object().find("input")->as_array()[0].as_object().find("content")->as_array();
      // The part after the opening text describes the batch's first image, and its slice number
      // serves as the key of the batch in the maps below.
      const auto header = json::parse(content[1].as_object().find("text")->as_string()).value();
      const auto first = static_cast<std::uint32_t>(header.as_object().find("slice")->as_u64());
      int attempt = 0;
      {
        std::lock_guard lock(mutex_);
        attempt = ++attempts_[first];
        // Emptied on each request, since a retry sends the same images again and would otherwise
        // double the ids that the answer repeats.
        ids_[first] = {};
        // Descriptions sit at the odd places and the pictures between them, so a step of two
        // visits each image once.
        for (std::size_t i = 1; i < content.size(); i += 2) {
          ids_[first].push_back(json::parse(content[i].as_object().find("text")->as_string())
                                    .value()
                                    .as_object()
                                    .find("captureId")
                                    ->as_string());
        }
      }
      // Called after the lock is released: the scripted answers take the same mutex themselves,
      // which is not recursive, and would block forever inside it.
      answer_(first, attempt, res);
    });
    fake_.start();
    client_ = std::make_shared<core::ai::ResponsesClient>(
        fake_.url("/v1"), "sk-test", core::net::http_client_for(core::net::NetPurpose::CloudAi));
  }

  // Runs a review of `frames` single-frame images to its end or its pause.
  void run_review_of(std::size_t frames) {
    add_series("1", "1.1", std::vector<std::uint32_t>(frames, 1));
    auto checkpoint = create_review_checkpoint(*service_, options(), series_id("1.1"), false);
    ASSERT_TRUE(checkpoint) << checkpoint.error().message;
    // Set before the run starts, because handlers reach through it to pause the run from within a
    // request.
    stop_ = core::runtime::make_stop_flag();
    std::promise<void> ended;
    // The run takes its steps as a shared pointer, but the test framework owns this fixture, so
    // the pointer's deleter does nothing. The wait below keeps the fixture and the local promise
    // in place until the run has reported its end.
    core::runtime::start_detached(
        run_review(ReviewRun{service_, {client_, "m", "review-model"}, *checkpoint, stop_},
                   std::shared_ptr<ReviewSteps>(this, [](ReviewSteps*) {})),
        [&](std::expected<void, std::string>) { ended.set_value(); });
    ended.get_future().wait();
    // The counts are noted as the run ends, so a test can later compare them with the live ones
    // and notice work that went on afterwards.
    ended_attempts_ = batch_attempts_.load();
    ended_renders_ = renders_.load();
  }

  // Keeps a batch's stream open until the client drops it.
  void hold(httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      ++held_;
    }
    // The provider is called to produce the body after this handler has returned, so it holds the
    // fixture and not the local response.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this](std::size_t, httplib::DataSink& sink) { return write_until_dropped(sink); });
  }

  // Writes a keep-alive comment every 10 ms until a write fails, the client having gone
  // (for half a minute at most, so that a failing test still ends).
  bool write_until_dropped(httplib::DataSink& sink) {
    // A line that starts with a colon is a comment in an event stream, so the client gets no event
    // from it. The write itself is what shows whether the client is still there.
    constexpr std::string_view kWaiting = ": waiting\n\n";
    for (int i = 0; i < 3000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!sink.write(kWaiting.data(), kWaiting.size())) {
        {
          std::lock_guard lock(mutex_);
          ++dropped_;
        }
        dropped_changed_.notify_all();
        return false;
      }
    }
    // Reached after 3000 rounds of 10 ms, about 30 s. The stream is then not counted as dropped,
    // so the wait for dropped streams times out and its test fails.
    return false;
  }

  // Waits until the client has dropped every held stream; false after half a minute.
  bool held_streams_dropped() {
    std::unique_lock lock(mutex_);
    // The two counts are compared under the lock that guards both. With no stream held they are
    // equal at 0, and the answer is true at once.
    return dropped_changed_.wait_for(lock, std::chrono::seconds(30),
                                     [this] { return dropped_ == held_; });
  }

  // Answers the batch's captures.
  void answer(std::uint32_t first, httplib::Response& res) {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock and sent outside it, so a slow client does not keep the other
      // handlers waiting.
      ids = ids_[first];
    }
    core::ai::testing::FakeProvider::sse(res, {sse_of({delta(answer_json(ids)), kCompleted})});
  }

  int attempts(std::uint32_t first) {
    std::lock_guard lock(mutex_);
    // A batch that was not asked for gets an entry of 0 here, so its count can be read without a
    // check.
    return attempts_[first];
  }

  // Reads the checkpoint back from the library rather than from the run, so the tests see what a
  // restart would see. A failed load throws, and a checkpoint has to be there already.
  ScanReview stored() { return *load_review_checkpoint(*library_).value(); }

  // Makes a capture for each target without drawing anything, in the order of the targets. Ids
  // come from the slice number, which is enough while a test has a single series.
  Task<StepResult<std::vector<ReviewCapture>>> render_batch(std::vector<sr::ReviewTarget> targets,
                                                            StopFlag) override {
    ++renders_;
    std::vector<ReviewCapture> captures;
    for (const auto& t : targets)
      captures.push_back(capture_of(t.target, "cap-" + std::to_string(t.slice), t.slice));
    co_return captures;
  }
  // An ordinary function that hands back the real step's task, so the count rises at the call
  // itself, whether or not a request ever leaves.
  Task<StepResult<sr::ReviewResult>> review_batch(sr::BatchReviewRequest request,
                                                  StopFlag stop) override {
    ++batch_attempts_;
    return scan_review::review_batch(client_, "review-model", std::move(request), std::move(stop));
  }
  Task<StepResult<PlanOutcome>> plan(ScanReview checkpoint, StopFlag stop) override {
    if (!real_plan_) co_return PlanOutcome{};
    auto planning = plan_review(client_, "m", std::move(checkpoint),
                                core::library::snapshot_studies(*library_), std::move(stop));
    auto planned = co_await planning;
    // A copy is kept for the test, since the run takes the outcome and stores no trace of a
    // stopped plan.
    plan_outcome_ = planned;
    co_return planned;
  }
  Task<StepResult<RefineOutcome>> refine(ScanReview checkpoint, StopFlag) override {
    co_return RefineOutcome{std::move(checkpoint), {}};
  }
  // Fails every time, so even a run whose batches all succeed ends paused with this sentence in
  // its checkpoint.
  Task<StepResult<sr::ReviewVerdict>> synthesize(ScanReview, StopFlag) override {
    co_return std::unexpected(Failure{FailureKind::refused, kVerdictFailure});
  }
  Task<StepResult<std::string>> draft_report(ScanReview, StopFlag) override {
    co_return std::string("Report.");
  }

  std::shared_ptr<core::ai::ResponsesClient> client_;
  Answer answer_;
  bool real_plan_ = false;
  std::function<void(httplib::Response&)> plan_answer_;
  std::optional<StepResult<PlanOutcome>> plan_outcome_;
  lumivane::testing::Gate plan_reply_;
  std::atomic<bool> plan_replied_ = false;
  StopFlag stop_;
  // Guards the attempts, the ids and the counts of held and dropped streams, which server threads
  // write while the test thread reads them.
  std::mutex mutex_;
  // Keyed, like the ids below, by the 1-based slice of the batch's first image.
  std::map<std::uint32_t, int> attempts_;
  std::map<std::uint32_t, std::vector<std::string>> ids_;
  int held_ = 0, dropped_ = 0;
  std::condition_variable dropped_changed_;
  std::atomic<int> renders_ = 0;
  std::atomic<int> batch_attempts_ = 0;  // as the run's jobs asked for them
  int ended_renders_ = 0;
  int ended_attempts_ = 0;
  // Last, so that it stops, and ends its handlers, before what they use goes.
  core::ai::testing::FakeProvider fake_;
};

constexpr const char* kPlanAnswer =
    R"({"focus":"Lung nodules.","lookFor":[],"reviewerInstructions":"Describe each image.",)"
    R"("markPolicy":"Mark nodules.","checklist":[{"id":"q1","question":"Is a nodule seen?"}]})";

void fail_with(httplib::Response& res, int status) {
  res.status = status;
  res.set_content(R"({"error":{"message":"busy","type":"server_error"}})", "application/json");
}

struct RetryCase {
  // For example {"500", "cut", "error"} fails the first request by status, the second by a stream
  // that just ends and the third by an error event.
  std::vector<std::string> replies;  // one per attempt: "500", "cut", "error", "stop", "answer"
  int requests;
  std::string error;  // of the stored checkpoint
};

class RetryTest : public RunLoopTest, public ::testing::WithParamInterface<RetryCase> {};

// Each batch tries its request up to three times, and the third failure is the run's;
// a pause during an attempt ends the batch at once.
TEST_P(RetryTest, TriesABatchUpToThreeTimes) {
  const RetryCase& c = GetParam();
  answer_ = [&](std::uint32_t first, int attempt, httplib::Response& res) {
    // Attempts count from 1 and replies from 0. A request beyond the script makes the checked
    // access throw, so an extra retry does not quietly get an earlier reply again.
    const std::string& reply = c.replies.at(static_cast<std::size_t>(attempt - 1));
    if (reply == "answer") return answer(first, res);
    // The stream starts properly and then closes without a completion event, so the status is good
    // and the failure shows in the reading.
    if (reply == "cut") {
      return core::ai::testing::FakeProvider::sse(res,
                                                  {sse_of({R"({"type":"response.created"})"})});
    }
    if (reply == "error") {
      return core::ai::testing::FakeProvider::sse(
          res, {sse_of({R"({"type":"error","code":"server_error","message":"x"})"})});
    }
    // A pause that comes while the request fails: no further attempt.
    if (reply == "stop") stop_->store(true);
    fail_with(res, 500);
  };
  run_review_of(1);
  EXPECT_EQ(attempts(1), c.requests);
  const ScanReview saved = stored();
  EXPECT_EQ(saved.error, c.error);
  EXPECT_EQ(saved.status, sr::ReviewState::paused);
  // One image makes one batch, so the cursor is 1 when the script ends in an answer and 0 when
  // nothing could be saved. The state is paused either way, because an answered batch leads on to
  // the failing verdict.
  EXPECT_EQ(saved.cursor, c.replies.back() == "answer" ? 1u : 0u);
  EXPECT_EQ(service_->build_review_status().error, c.error);
}

// In the second case the stored sentence belongs to the third attempt, the error event, and not to
// the cut stream before it. In the third a single request is made and the error stays empty, as a
// pause is no failure.
INSTANTIATE_TEST_SUITE_P(
    Attempts, RetryTest,
    ::testing::Values(
        // Answered at the third attempt: saved, then the verdict fails.
        RetryCase{{"500", "500", "answer"}, 3, kVerdictFailure},
        RetryCase{{"500", "cut", "error"}, 3, "AI could not complete this batch. Resume to retry."},
        RetryCase{{"stop"}, 1, ""}));

// The first batch fails at once while the other two are still waiting for their answers,
// held open until the client drops them: the ended run has dropped them, and nothing of
// it asks or renders anything more.
TEST_F(RunLoopTest, AFailedRunsJobsSendNothingAfterItReturns) {
  answer_ = [&](std::uint32_t first, int, httplib::Response& res) {
    // Batches hold two images, so five images start batches at 1, 3 and 5; those at 3 and 5 are
    // held while the one at 1 fails.
    if (first != 1) return hold(res);
    fail_with(res, 400);
  };
  run_review_of(5);
  // Even a 400 is tried three times before it ends the run.
  EXPECT_EQ(attempts(1), 3);
  EXPECT_TRUE(held_streams_dropped());
  EXPECT_EQ(batch_attempts_.load(), ended_attempts_);
  EXPECT_EQ(renders_.load(), ended_renders_);
  // At most one, not exactly one: the run may end before these batches have sent their request,
  // but a held request must not be repeated.
  EXPECT_LE(attempts(3), 1);
  EXPECT_LE(attempts(5), 1);
  // The first batch never succeeded, so nothing was saved past the start.
  EXPECT_EQ(stored().cursor, 0u);
  EXPECT_FALSE(stored().error.empty());
}

// A pause while the plan waits for its reply ends the plan stopped, before any reply,
// and the run pauses with no error and asks nothing more.
TEST_F(RunLoopTest, APauseWhileThePlanWaitsEndsItStoppedWithoutError) {
  real_plan_ = true;
  plan_answer_ = [this](httplib::Response& res) {
    // Setting the flag inside the handler makes the order certain: the plan's request has arrived
    // and its reply is still held by the gate.
    stop_->store(true);
    plan_reply_.wait();
    plan_replied_ = true;
    res.set_content(core::ai::testing::message_reply("completed", kPlanAnswer), "application/json");
  };
  run_review_of(2);
  // Checked before the gate opens, so it shows that the run ended without waiting for the reply.
  EXPECT_FALSE(plan_replied_.load());
  // The handler is still blocked on the gate and has to be let go before the server can finish it.
  plan_reply_.open();
  ASSERT_TRUE(plan_outcome_);
  ASSERT_FALSE(*plan_outcome_);
  EXPECT_TRUE(is_stopped(plan_outcome_->error()));
  EXPECT_EQ(plan_outcome_->error().message, "");
  // The one request is the plan's, so no batch was asked after the pause.
  EXPECT_EQ(fake_.count(), 1u);
  const ScanReview saved = stored();
  EXPECT_EQ(saved.status, sr::ReviewState::paused);
  EXPECT_EQ(saved.error, "");
  EXPECT_EQ(saved.plan, "");
  EXPECT_EQ(saved.cursor, 0u);
  const auto status = service_->build_review_status();
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(status.phase, "Paused. Completed batches are saved.");
}

// The verdict fails after the last batch made the checkpoint complete: the stored
// checkpoint says so, so that a restart still shows the failure.
TEST_F(RunLoopTest, AVerdictFailureAfterTheLastBatchIsSavedWithItsSentence) {
  answer_ = [&](std::uint32_t first, int, httplib::Response& res) { answer(first, res); };
  run_review_of(3);
  const ScanReview saved = stored();
  EXPECT_EQ(saved.cursor, 3u);
  // Three images make a batch of two and a batch of one.
  EXPECT_EQ(saved.batches.size(), 2u);
  EXPECT_EQ(saved.status, sr::ReviewState::paused);
  EXPECT_EQ(saved.error, kVerdictFailure);
  EXPECT_FALSE(saved.verdict);
  const auto status = service_->build_review_status();
  EXPECT_EQ(status.error, kVerdictFailure);
  // The images stay counted as processed, so the failure of the verdict takes nothing back from
  // the saved batches.
  EXPECT_EQ(status.processed, 3u);
}

}  // namespace
}  // namespace lumivane::core::scan_review
