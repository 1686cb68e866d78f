/*
 * Tests the reading of text from a Responses reply and shows the behaviour expected of a
 * ModelClient through a scripted one. ScriptedModel hands its events to a stream, and read_stream
 * opens that stream and pulls items until it ends. Reader and stream share one stop flag: the
 * reader sets it, and the stream looks at it before giving the next item. A stop thus shows up as
 * one last failure item.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "core/ai/json_access.h"
#include "core/ai/model_client.h"
#include "json_text.h"
#include "tests/support/run_task.h"

namespace lumivane::core::ai {
namespace {

using testing::J;

TEST(CollectOutputText, JoinsTheTextPartsOfMessageItemsOnly) {
  // Replies of the wrong shape give an empty text and not an error. Types must match exactly: in
  // the last row "Output_text", "output_text " with a space, and "Message" are passed over, as are
  // a numeric and a null text, which leaves "c". An "output_text" inside a reasoning summary is
  // not read either.
  const struct {
    const char* reply;
    const char* text;
  } cases[] = {
      {R"({})", ""},
      {R"([])", ""},
      {R"({"output": {"type": "message"}})", ""},
      {R"({"output": [{"type": "message", "content": "plain"}]})", ""},
      {R"({"output": [{"type": "message", "content": [{"type": "refusal", "refusal": "no"}]}]})",
       ""},
      {R"({"output": [{"type": "function_call", "name": "x", "arguments": "{}"},
                      {"type": "reasoning", "summary": [{"type": "output_text", "text": "r"}]}]})",
       ""},
      {R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "Hel"},
                                                      {"type": "output_text", "text": "lo"}]},
                      {"type": "message", "content": [{"type": "output_text", "text": " you"}]}]})",
       "Hello you"},
      {R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": 5},
                                                      {"type": "output_text", "text": null},
                                                      {"type": "Output_text", "text": "a"},
                                                      {"type": "output_text ", "text": "b"},
                                                      {"type": "output_text", "text": "c"}]},
                      {"type": "Message", "content": [{"type": "output_text", "text": "d"}]}]})",
       "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_output_text(J(c.reply)), c.text) << c.reply;
}

// A model that answers from a script, as the callers' tests drive one.
class ScriptedModel final : public ModelClient {
 public:
  explicit ScriptedModel(std::vector<EventItem> events) : events_(std::move(events)) {}

  core::runtime::Task<ModelResult<ResponsesReply>> complete(
      ResponsesBody, core::runtime::StopFlag stop) const override {
    // The flag is read once, before answering; the body is ignored, so the reply is the same for
    // each request.
    if (stop->load()) co_return std::unexpected(ModelCallError::stopped());
    co_return J(R"({"id": "r", "status": "completed", "output": []})");
  }

  core::runtime::Task<ModelResult<std::unique_ptr<EventStream>>> stream(
      ResponsesBody, core::runtime::StopFlag stop) const override {
    // The stream gets its own copy of the events, so one model can be streamed repeatedly, as the
    // test below does.
    co_return std::make_unique<Stream>(events_, std::move(stop));
  }

 private:
  class Stream final : public EventStream {
   public:
    Stream(std::vector<EventItem> items, core::runtime::StopFlag stop)
        : items_(items.begin(), items.end()), stop_(std::move(stop)) {}
    core::runtime::Task<std::optional<EventItem>> next() override {
      // This check comes before the stop flag, so a stop set after the last item gives a plain end
      // and not a failure.
      if (ended_ || items_.empty()) co_return std::nullopt;
      if (stop_->load()) {
        // Without this mark, later calls would repeat the failure for as long as events remain.
        ended_ = true;
        co_return EventItem(std::unexpected(ModelCallError::stopped()));
      }
      EventItem item = std::move(items_.front());
      items_.pop_front();
      co_return item;
    }

   private:
    std::deque<EventItem> items_;
    core::runtime::StopFlag stop_;
    // Set once the stop has been reported; from then on next gives nullopt.
    bool ended_ = false;
  };

  std::vector<EventItem> events_;
};

// Reads a whole stream the way a caller does, stopping after `stop_after` items when set.
core::runtime::Task<std::vector<EventItem>> read_stream(const ModelClient& client,
                                                        core::runtime::StopFlag stop,
                                                        std::optional<std::size_t> stop_after) {
  std::vector<EventItem> seen;
  auto opened = client.stream(J(R"({"input": "Hi"})"), stop);
  auto stream = co_await opened;
  // A stream that fails to open gives an empty list, which the callers' size checks catch.
  if (!stream) co_return seen;
  while (true) {
    auto step = (*stream)->next();
    auto item = co_await step;
    if (!item) break;
    seen.push_back(std::move(*item));
    // The flag goes up after the item is stored, so that item is kept and the following call to
    // next reports the stop. With stop_after 1 the list holds one event and one failure.
    if (stop_after && seen.size() == *stop_after) stop->store(true);
  }
  co_return seen;
}

using lumivane::testing::run;

TEST(ModelClientInterface, AScriptedModelStreamsAndObeysItsStopFlag) {
  const ScriptedModel model({J(R"({"type": "response.output_text.delta", "delta": "Hel"})"),
                             J(R"({"type": "response.output_text.delta", "delta": "lo"})"),
                             J(R"({"type": "response.completed", "response": {}})")});

  auto all = run(read_stream(model, core::runtime::make_stop_flag(), std::nullopt));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(*string_member(*all[1], "delta"), "lo");

  // A stop set by the reader ends the stream with `Stopped` and nothing after it.
  auto stopped = run(read_stream(model, core::runtime::make_stop_flag(), 1));
  // Three events were scripted, but only the first arrives, followed by the failure.
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[1], EventItem(std::unexpected(ModelCallError::stopped())));

  core::runtime::StopFlag preset = core::runtime::make_stop_flag();
  // Set before the call, so complete must give the failure in place of its fixed reply.
  preset->store(true);
  auto reply = run(model.complete(J("{}"), preset));
  EXPECT_EQ(reply, ModelResult<ResponsesReply>(std::unexpected(ModelCallError::stopped())));
}

}  // namespace
}  // namespace lumivane::core::ai
