#include "app/top/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/assistant/assistant_slots.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/report/report_slot.h"
#include "app/segmentation/anatomy_job_list.h"
#include "app/settings/settings_hooks.h"
#include "app/voice/voice_slots.h"
#include "core/runtime/pools.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app::dispatcher_test {
struct Unwritable {};
}  // namespace lumivane::app::dispatcher_test

namespace lumivane::json {
// An answer whose writing throws, as one that runs out of memory would.
template <>
struct Codec<app::dispatcher_test::Unwritable> {
  using type = app::dispatcher_test::Unwritable;
  static void write(Writer&, const type&) { throw std::runtime_error("a command's fault"); }
  static Shape shape() { return Shape{.kind = ShapeKind::text}; }
};
}  // namespace lumivane::json

namespace lumivane::app {
namespace {

using testing::rejection;
using testing::TestApp;

constexpr std::string_view kDebugOnly = "Only available in debug builds.";

struct DecodeCase {
  std::string command;
  std::string arguments;
  std::string answer;  // the rejection text, or "(resolved) <json>"
};

TEST(Dispatcher, DecodesEachArgumentByKeyAndKind) {
  TestApp t;
  const std::string frame = "invalid args `frame` for command `brevix_debug_synthetic`: ";
  const DecodeCase cases[] = {
      // number: any integer from 0 to 4294967295, nothing else
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":4294967295})",
       std::string(kDebugOnly)},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":0,"extra":[1]})",
       std::string(kDebugOnly)},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":4294967296})",
       frame + "invalid value: integer `4294967296`, expected u32"},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":-1})",
       frame + "invalid value: integer `-1`, expected u32"},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":1.0})",
       frame + "invalid type: floating point `1.0`, expected u32"},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":"3"})",
       frame + "invalid type: string \"3\", expected u32"},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u","frame":null})",
       frame + "invalid type: null, expected u32"},
      {"brevix_debug_synthetic", R"({"seriesId":"s","sopUid":"u"})",
       frame + "command brevix_debug_synthetic missing required key frame"},
      // the first failure in parameter order ends the call
      {"brevix_debug_synthetic", R"([1,2,3])",
       "invalid args `seriesId` for command `brevix_debug_synthetic`: command "
       "brevix_debug_synthetic missing required key seriesId"},
      // flag
      {"voice_set_busy", R"({"busy":"yes"})",
       "invalid args `busy` for command `voice_set_busy`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"voice_set_busy", R"({})",
       "invalid args `busy` for command `voice_set_busy`: command voice_set_busy missing "
       "required key busy"},
      // optional text: null and absent are no value
      {"ai_setup_choose", R"({"mode":"Cloud","provider":null})", "Choose Cloud, Local or Off."},
      {"ai_setup_choose", R"({"mode":"Cloud"})", "Choose Cloud, Local or Off."},
      {"ai_setup_choose", R"({"mode":"cloud","provider":5})",
       "invalid args `provider` for command `ai_setup_choose`: invalid type: integer `5`, "
       "expected a string"},
      // JSON value: null is a value, absence is not
      {"workspace_put", R"({"part":"navigation","value":null})", "(resolved) null"},
      {"workspace_put", R"({"part":"notes"})",
       "invalid args `value` for command `workspace_put`: command workspace_put missing "
       "required key value"},
      // text list
      {"import_paths", R"({"paths":"/tmp"})",
       "invalid args `paths` for command `import_paths`: invalid type: string \"/tmp\", "
       "expected a sequence"},
      {"import_paths", R"({"paths":["/tmp",1]})",
       "invalid args `paths` for command `import_paths`: invalid type: integer `1`, expected a "
       "string"},
      // record: its own reader's text
      {"review_start", R"({"options":5,"seriesId":"s","replacePrevious":false})",
       "invalid args `options` for command `review_start`: invalid type: integer `5`, expected "
       "struct ReviewOptions"},
      // a command without arguments takes any arguments
      {"list_studies", R"({"unused":true})", "(resolved) []"},
      {"list_studies", R"(null)", "(resolved) []"},
      {"automation_script", R"([1])", "(resolved) []"},
      {"automation_shot", R"({})",
       "invalid args `name` for command `automation_shot`: command automation_shot missing "
       "required key name"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(rejection(t.call(c.command, c.arguments)), c.answer)
        << c.command << " " << c.arguments;
  }
}

TEST(Dispatcher, ARawByteBodyFailsTheFirstArgumentAndNothingElse) {
  TestApp t;
  EXPECT_EQ(rejection(t.app().call_with_bytes("chat_send", {1, 2, 3})),
            "invalid args `message` for command `chat_send`: command chat_send expected a value "
            "for key message but the IPC call used a bytes payload");
  EXPECT_EQ(rejection(t.app().call_with_bytes("list_studies", {1})), "(resolved) []");
}

TEST(Dispatcher, NamesMatchExactly) {
  TestApp t;
  for (std::string name :
       std::vector<std::string>{"List_studies", "list_studies ", "list_studie", "abcdefg",
                                std::string(21, 'a'), "list_studies_and_series_", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_EQ(rejection(t.call(name)), "Command " + name + " not found");
  }
  EXPECT_NE(find_command("list_studies"), nullptr);
}

TEST(Dispatcher, AnUnknownNameIsEchoedCutTo300Characters) {
  TestApp t;
  const std::string kept = std::string(299, 'x') + "\u00e9";  // 300 characters, 301 bytes
  EXPECT_EQ(rejection(t.call(kept + "yz")), "Command " + kept + " not found");
  EXPECT_EQ(rejection(t.call(kept)), "Command " + kept + " not found");
}

TEST(Dispatcher, ATaskWithABadArgumentIsStartedAndRejectedFromItsTask) {
  TestApp t;
  std::promise<CommandReply> answered;
  auto reply = answered.get_future();
  CommandCall call{"import_paths", testing::json_of(R"({"paths":"x"})"),
                   [&](CommandReply r) { answered.set_value(std::move(r)); }};
  EXPECT_TRUE(dispatch_command(t.app(), call));
  EXPECT_EQ(rejection(reply.get()),
            "invalid args `paths` for command `import_paths`: invalid type: string \"x\", "
            "expected a sequence");
}

TEST(Dispatcher, ACallBeforeSetupIsRejectedNamingTheState) {
  HeadlessApp app;  // no state registered
  EXPECT_EQ(rejection(app.call("list_studies", json::Value(json::Object()))),
            "invalid args `state` for command `list_studies`: the application state is not "
            "ready yet");
}

// The worker pool's threads: as many jobs as it has threads, each holding its thread
// until all have started, run one on each.
std::set<std::thread::id> worker_threads() {
  struct Gathering {
    explicit Gathering(std::size_t n) : started(static_cast<std::ptrdiff_t>(n)) {}
    std::latch started;
    std::mutex mutex;
    std::set<std::thread::id> ids;
  };
  const std::size_t n = core::runtime::worker_pool().thread_count();
  auto gathering = std::make_shared<Gathering>(n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(core::runtime::worker_pool().post([gathering] {
      {
        std::lock_guard lock(gathering->mutex);
        gathering->ids.insert(std::this_thread::get_id());
      }
      gathering->started.arrive_and_wait();
    }));
  }
  gathering->started.wait();
  std::lock_guard lock(gathering->mutex);
  return gathering->ids;
}

TEST(Dispatcher, RunsCommandsAnsweredAtOnceOnTheMainThreadAndTasksOnTheWorkers) {
  TestApp t;
  std::promise<std::thread::id> main_thread;
  t.app().run_on_main([&] { main_thread.set_value(std::this_thread::get_id()); });
  const std::thread::id main = main_thread.get_future().get();
  const std::set<std::thread::id> workers = worker_threads();
  ASSERT_FALSE(workers.empty());

  // `settings_put` answers at once; a change of AI_MODE applies the mode from its body.
  std::optional<std::thread::id> now_body;
  t.state().settings->hooks.apply_ai_mode = [&](AppHandle&) {
    now_body = std::this_thread::get_id();
  };
  ASSERT_TRUE(t.call("settings_put", R"({"name":"AI_MODE","value":null})").ok);
  EXPECT_EQ(now_body, main);

  // `pick_paths` is a task; its body opens its dialog before it first waits.
  std::optional<std::thread::id> task_body;
  t.app().set_dialog_listener([&](const ShownDialog&) { task_body = std::this_thread::get_id(); });
  ASSERT_TRUE(t.call("pick_paths", R"({"folder":false})").ok);
  ASSERT_TRUE(task_body);
  EXPECT_NE(*task_body, main);
  EXPECT_TRUE(workers.contains(*task_body));
}

void throwing_now_body() {
  throw std::runtime_error("a command's fault");
}

// Throws as it makes its task, as a body that hands its work to a task maker may.
core::runtime::Task<bool> throwing_task_body() {
  throw std::runtime_error("a command's fault");
}

// Throws after its first wait, on a worker.
core::runtime::Task<bool> throwing_later_body() {
  auto waiting = core::runtime::run_blocking([] {});
  co_await waiting;
  throw std::runtime_error("a command's fault");
}

// A task whose answer throws as it is written.
core::runtime::Task<dispatcher_test::Unwritable> throwing_answer_body() {
  co_return dispatcher_test::Unwritable{};
}

// A task's row cannot leave out whom its answer waits on: a row without it does not
// compile, one with it does.
template <auto Body>
concept RowWithoutWaits = requires {
  task_command<Body>(std::string_view("t"));
};
template <auto Body>
concept RowWithWaits = requires {
  task_command<Body>(std::string_view("t"), Waits::on_program);
};
static_assert(!RowWithoutWaits<&throwing_task_body>);
static_assert(RowWithWaits<&throwing_task_body>);

// A body that throws, in place or in its task, or whose task's answer throws as it is
// written, answers its call once as an internal failure: the runtime's description of
// what escaped.
TEST(Dispatcher, ACommandThatThrowsAnswersItsCallOnceAsAnInternalFailure) {
  TestApp t;
  const CommandSpec specs[] = {
      now_command<&throwing_now_body>("throwing_now"),
      task_command<&throwing_task_body>("throwing_task", Waits::on_program),
      task_command<&throwing_later_body>("throwing_later", Waits::on_program),
      task_command<&throwing_answer_body>("throwing_answer", Waits::on_program),
  };
  for (const CommandSpec& spec : specs) {
    SCOPED_TRACE(spec.name);
    std::mutex mutex;
    std::vector<CommandReply> replies;
    std::promise<void> first;
    CommandCall call{std::string(spec.name), json::Value(json::Object{}), [&](CommandReply reply) {
                       std::lock_guard lock(mutex);
                       replies.push_back(std::move(reply));
                       if (replies.size() == 1) first.set_value();
                     }};
    // On a worker, as the dispatcher starts a task.
    std::thread caller([&] { run_command(spec, t.app(), call); });
    caller.join();
    first.get_future().wait();
    t.state().command_tasks.join();  // every task has ended: no later answer comes
    std::lock_guard lock(mutex);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(
        replies[0],
        (CommandReply{false, json::to_json(std::string("The background work ended abnormally: "
                                                       "a command's fault."))}));
  }
}

// The end of the state stops each slot's job and goes on only once it has ended: what
// the job uses is still there.
TEST(SlotCommands, TheEndOfTheStateStopsAndJoinsEachSlotsJob) {
  struct Case {
    const char* slot;
    std::function<core::runtime::RunningJob&(AppState&, core::runtime::StopFlag&)> claim;
  };
  std::optional<AnatomyJobHandle> anatomy;
  const Case cases[] = {
      {"report",
       [](AppState& s, core::runtime::StopFlag& flag) -> core::runtime::RunningJob& {
         flag = *s.report_run->job.claim();
         return s.report_run->job;
       }},
      {"anatomy",
       [&anatomy](AppState& s, core::runtime::StopFlag& flag) -> core::runtime::RunningJob& {
         anatomy.emplace(*register_anatomy_job(*s.anatomy_jobs, false));
         flag = anatomy->cancel();
         return anatomy->slot();
       }},
      {"download",
       [](AppState& s, core::runtime::StopFlag& flag) -> core::runtime::RunningJob& {
         flag = *s.local_runtime->download_jobs.start("pack", 1);
         return s.local_runtime->download_jobs.slot("pack");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    TestApp t;
    core::runtime::StopFlag flag;
    core::runtime::RunningJob& job = c.claim(t.state(), flag);
    std::atomic<bool> ended{false};
    ASSERT_TRUE(job.start_blocking(flag,
                                   [&ended](const core::runtime::StopFlag& stop) {
                                     core::runtime::sleep_unless_stopped(*stop,
                                                                         std::chrono::seconds(10));
                                     // Slow to end, so that only a join waits for it.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                     ended = true;
                                   },
                                   {}));
    // The anatomy list waits for its handles too, which a command task would drop once
    // its run has ended.
    std::thread handle_holder([&] {
      while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      anatomy.reset();
    });
    t.app().end_state();
    EXPECT_TRUE(ended);
    handle_holder.join();
  }
}

TEST(SlotCommands, StopAndSignalTheirSlots) {
  TestApp t;
  AppState& s = t.state();

  EXPECT_EQ(t.call("chat_stop").json, "null");  // no turn: nothing changes
  auto chat = *s.assistant->chat_job.claim();
  t.call("chat_stop");
  t.call("chat_stop");
  EXPECT_TRUE(chat->load());
  EXPECT_TRUE(s.assistant->chat_job.busy());  // the flag stays in its slot

  auto report = *s.report_run->job.claim();
  t.call("report_stop");
  EXPECT_TRUE(report->load());
  EXPECT_FALSE(s.report_run->job.busy());  // taken out
  EXPECT_EQ(t.call("report_stop").json, "null");

  EXPECT_FALSE(s.assistant->viewer_ready.is_set());
  t.call("viewer_ready");
  t.call("viewer_ready");
  EXPECT_TRUE(s.assistant->viewer_ready.is_set());

  t.call("voice_set_busy", R"({"busy":true})");
  EXPECT_TRUE(s.voice->busy->load());
  t.call("voice_set_busy", R"({"busy":1})");  // refused: the flag keeps its value
  EXPECT_TRUE(s.voice->busy->load());
  t.call("voice_set_busy", R"({"busy":false})");
  EXPECT_FALSE(s.voice->busy->load());
}

}  // namespace
}  // namespace lumivane::app
