/*
 * Drives a decider against loopback servers and checks the answers, request text, retry waits and
 * failure sentences that come back. The fixture's decider() supplies a wait callback that records
 * each delay instead of sleeping, and decide() asks the questions with one fixed state and the
 * fixture's stop flag. Tests that run several cases share the recorded waits, so the list has to
 * be cleared wherever a case checks only its own. The final test calls the Retry-After parser
 * directly.
 */
#include "core/ai/decisions/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/core/ai/call_runner.h"
#include "tests/core/ai/fake_provider.h"
#include "tests/core/ai/json_text.h"

namespace lumivane::core::ai {
namespace {

using namespace std::chrono_literals;
using lumivane::testing::run;
using testing::C;
using testing::CJ;
using testing::FakeProvider;
using testing::J;
using Kind = core::FailureKind;

// The inner quotes of the raw string belong to the JSON: J() parses the text, so a bare sentence
// would not read as a value.
DecisionQuestion predicate(std::string name) {
  return {std::move(name), DecisionQuestion::Kind::predicate, J(R"("Is it there?")"), {}};
}
DecisionQuestion choice(std::string name, std::vector<std::string> options) {
  DecisionQuestion q{std::move(name), DecisionQuestion::Kind::choice, J(R"("Which?")"), {}};
  // Options are keys of a JSON object, so a repeated option collapses into one entry.
  for (auto& o : options) q.choices.insert_or_assign(o, json::Value("an option"));
  return q;
}

class DecisionsClientTest : public testing::ClientTest {
 protected:
  // The wait callback captures the fixture, so a decider must not outlive the test that made it.
  // Without `http` it gets the ordinary command-routing client; the time-out case passes its own.
  std::shared_ptr<const Decider> decider(DecisionsService service, std::string endpoint,
                                         std::optional<core::net::HttpClient> http = {}) {
    return new_decider(
        {"key-9", "olvo-1", std::move(endpoint), service, {}},
        http ? *http : core::net::http_client_for(core::net::NetPurpose::CommandRouting),
        [this](std::chrono::milliseconds d, const std::atomic<bool>& stop) {
          // Returns at once after noting the milliseconds, so retries cost the test no time and
          // their exact schedule can be compared.
          waits.push_back(d.count());
          // Sets the same flag that decide() passes with the call, which makes the stop arrive in
          // the middle of a wait.
          if (stop_during_wait) stop_flag->store(true);
          return stop.load();
        });
  }
  // The flag is shared by every call in a test and nothing resets it, so a case that sets it has
  // to come last.
  ModelResult<Decision> decide(const Decider& d, std::vector<DecisionQuestion> questions) {
    return run(d.decide(J(R"({"view":"axial"})"), std::move(questions), {}, stop_flag));
  }

  std::vector<std::int64_t> waits;
  bool stop_during_wait = false;
  core::runtime::StopFlag stop_flag = core::runtime::make_stop_flag();
};

// A choice with a single option has only one possible answer, so it gets probability and
// confidence 1 without a request: the model is the configured one, usage is absent and no
// connection reaches the counter.
TEST_F(DecisionsClientTest, OneOptionChoicesAreAnsweredHereForOpenAi) {
  testing::ConnectionCounter counter;
  auto d = decider(DecisionsService::openai, counter.url("/v1/decisions"));
  auto r = decide(*d, {choice("route", {"viewer"})});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->model, "olvo-1");
  EXPECT_EQ(
      C(json::Value(r->answers)),
      CJ(R"({"route":{"type":"choice","choice":"viewer","probabilities":{"viewer":1},"confidence":1}})"));
  EXPECT_FALSE(r->usage);
  EXPECT_EQ(r->elapsed_ms, 0u);
  EXPECT_EQ(counter.connections(), 0);
  EXPECT_TRUE(d->supports_images());
  EXPECT_FALSE(decider(DecisionsService::pravix, counter.url("/"))->supports_images());
}

TEST_F(DecisionsClientTest, AsksTheServiceAndKeepsItsModelAndUsage) {
  FakeProvider fake;
  fake.post("/v1/decisions", [](const httplib::Request&, httplib::Response& res) {
    // The probability 1.7 lies outside 0 to 1 on purpose; the expected answer below holds it to
    // 1.0, and names the predicate's type and value "noul".
    res.set_content(
        R"({"model":"olvo-1.13","answers":[{"name":"present","type":"predicate","probability":1.7}],"usage":{"input_tokens":5}})",
        "application/json");
  });
  fake.start();
  auto d = decider(DecisionsService::openai, fake.url("/v1/decisions"));
  // Mixes a question that is settled locally with one that needs the service. Both answers end up
  // in one result, but the model name and usage are then the service's.
  auto r = decide(*d, {choice("route", {"viewer"}), predicate("present")});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->model, "olvo-1.13");
  EXPECT_EQ(
      C(json::Value(r->answers)),
      CJ(R"({"route":{"type":"choice","choice":"viewer","probabilities":{"viewer":1},"confidence":1},"present":{"type":"noul","noul":1.0}})"));
  EXPECT_EQ(C(*r->usage), R"({"input_tokens":5})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer key-9");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Compares text, so member order counts. The state object travels as a string of JSON inside
  // "input", and the one-option question "route" is not sent.
  EXPECT_EQ(
      sent[0].body,
      CJ(R"({"model":"olvo-1","input":"{\"view\":\"axial\"}","questions":[{"type":"predicate","name":"present","instructions":"Is it there?"}]})"));
}

TEST_F(DecisionsClientTest, RetriesBusyAnswersWithTheirWaits) {
  FakeProvider fake;
  // Atomic because the handler that counts runs on the server's side, not on the test's thread.
  std::atomic<int> calls{0};
  fake.post("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 429; });
  fake.post("/capped", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // Asks for 30 s, that is 30000 ms, but the recorded waits are 5000: a longer request is cut to
    // five seconds.
    res.set_header("Retry-After", "30");
  });
  fake.post("/odd", [&](const httplib::Request&, httplib::Response& res) {
    // One value for each of the three attempts. The date and the negative number give no usable
    // delay, so the waits fall back to 400 and 800; the "0" arrives with the last attempt, which
    // no wait follows.
    const char* values[] = {"Wed, 21 Oct 2026 07:28:00 GMT", "-1", "0"};
    res.status = 529;
    res.set_header("retry-after", values[calls++ % 3]);
  });
  fake.post("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  fake.post("/key", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  fake.start();

  auto busy = decide(*decider(DecisionsService::openrouter, fake.url("/busy")), {predicate("p")});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            (ModelCallError{Kind::rate_limited, "The navigator service is at its rate limit."}));
  // Two waits mean three attempts: 400 ms after the first, double that after the second, and none
  // after the third, whose failure is returned.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{400, 800}));

  waits.clear();
  auto capped = decide(*decider(DecisionsService::pravix, fake.url("/capped")), {predicate("p")});
  ASSERT_FALSE(capped);
  // 503 is retried like 429 and 529, yet ends as `refused`, while those two end as `rate_limited`.
  EXPECT_EQ(capped.error(),
            (ModelCallError{Kind::refused, "The navigator service returned HTTP 503."}));
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5000, 5000}));

  waits.clear();
  auto odd = decide(*decider(DecisionsService::pravix, fake.url("/odd")), {predicate("p")});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(),
            (ModelCallError{Kind::rate_limited, "The navigator service returned HTTP 529."}));
  EXPECT_EQ(waits, (std::vector<std::int64_t>{400, 800}));

  waits.clear();
  auto broken = decide(*decider(DecisionsService::pravix, fake.url("/broken")), {predicate("p")});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            (ModelCallError{Kind::refused, "The navigator service returned HTTP 500."}));
  // A plain 500 is not retried, so the first answer is final.
  EXPECT_TRUE(waits.empty());

  // A refused key is not retried.
  waits.clear();
  auto key = decide(*decider(DecisionsService::pravix, fake.url("/key")), {predicate("p")});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(),
            (ModelCallError{Kind::unauthorised, "The navigator service rejected its key."}));
  EXPECT_TRUE(waits.empty());

  // "/busy" was already called above, so only the difference shows what the stopped call sent.
  const std::size_t before = fake.count();
  stop_during_wait = true;
  auto stopped = decide(*decider(DecisionsService::pravix, fake.url("/busy")), {predicate("p")});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, core::FailureKind::stopped);
  EXPECT_EQ(fake.count() - before, 1u);  // no attempt after the stop
  // In order: busy 3, capped 3, odd 3, broken 1, key 1 and the stopped call 1, twelve requests in
  // all.
  EXPECT_EQ(fake.count(), 3u + 3u + 3u + 1u + 1u + 1u);
}

TEST_F(DecisionsClientTest, TransportAndAnswerFailures) {
  FakeProvider fake;
  fake.post("/garbled", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>", "text/html");
  });
  fake.post("/array", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"model":"m","answers":[]})", "application/json");
  });
  fake.post("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Far longer than the 300 ms limit set below, so the client gives up before this answer is
    // written.
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  fake.start();
  const std::string unreadable = "The navigator service returned an answer that could not be read.";
  EXPECT_EQ(
      decide(*decider(DecisionsService::pravix, fake.url("/garbled")), {predicate("p")}).error(),
      (ModelCallError{Kind::invalid_data, unreadable}));
  // The question-map dialect wants its answers keyed by name.
  EXPECT_EQ(
      decide(*decider(DecisionsService::openrouter, fake.url("/array")), {predicate("p")}).error(),
      (ModelCallError{Kind::invalid_data, unreadable}));
  // The address fails to parse, so this is reported as bad data and not as an unreachable service.
  EXPECT_EQ(decide(*decider(DecisionsService::pravix, "not a url"), {predicate("p")}).error(),
            (ModelCallError{Kind::invalid_data, "The navigator service address is not valid."}));
  std::string closed_url;
  {
    // Borrows a port from a real listener and closes it at the end of the scope, so that the
    // address is well formed but nothing listens there.
    testing::ConnectionCounter counter;
    closed_url = counter.url("/x");
  }
  EXPECT_EQ(decide(*decider(DecisionsService::pravix, closed_url), {predicate("p")}).error(),
            (ModelCallError{Kind::unreachable, "Could not reach the navigator service."}));
  // Plain http is refused for this host, although the loopback cases above use it and get through.
  EXPECT_EQ(decide(*decider(DecisionsService::pravix, "http://example.invalid/x"), {predicate("p")})
                .error(),
            (ModelCallError{Kind::refused,
                            "The navigator service address must start with https://, so that its "
                            "key is not sent in the clear."}));
  auto quick = core::net::http_client_builder_for(core::net::NetPurpose::CommandRouting)
                   .total_timeout(300ms)
                   .build();
  ASSERT_TRUE(quick);
  auto slow =
      decide(*decider(DecisionsService::pravix, fake.url("/slow"), *quick), {predicate("p")});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(),
            (ModelCallError{Kind::timed_out, "The navigator service did not answer in time."}));
  // Nothing clears the list in this test, so the check also covers the unreadable, invalid,
  // unreachable and plain-http cases before it.
  EXPECT_TRUE(waits.empty());  // a time-out is not retried

  // Comes last because it would block the calls above as well; the fixture's TearDown switches it
  // off again.
  set_local_mode(true);
  ::testing::internal::CaptureStderr();
  // The address is a proper https one, so the failure can only come from local mode. What is
  // printed to stderr during the call is captured and dropped.
  auto refused =
      decide(*decider(DecisionsService::pravix, "https://example.invalid/v1"), {predicate("p")});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused.error(),
            (ModelCallError{Kind::blocked,
                            "Local mode is on, so command routing is off: nothing leaves this "
                            "computer."}));
}

// Spaces and tabs around the number are dropped and fractions are kept, so " 2.5\t" gives 2.5.
// Anything else gives no value, including a trailing control byte and "inf", which general number
// parsers such as strtod accept.
TEST(RetryAfter, ReadsOnlyDecimalSeconds) {
  EXPECT_EQ(parse_retry_after(" 2.5\t"), 2.5);
  EXPECT_EQ(parse_retry_after("30"), 30.0);
  EXPECT_FALSE(parse_retry_after("Wed, 21 Oct 2026 07:28:00 GMT"));
  EXPECT_FALSE(parse_retry_after("1\x01"));
  EXPECT_FALSE(parse_retry_after(""));
  EXPECT_FALSE(parse_retry_after("inf"));
}

}  // namespace
}  // namespace lumivane::core::ai
