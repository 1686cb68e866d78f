// The same model-and-tool loop through the other wire forms: a chat-completions provider,
// Anthropic Messages, and the local assistant's model server (the fake llama-server,
// started by the local runtime as the real one is).

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/ai/ai_setup_slot.h"
#include "app/assistant/assistant_slots.h"
#include "app/local_models/local_runtime_slot.h"
#include "core/ai/setup/ai_config.h"
#include "core/assistant/chat_turn.h"
#include "tests/app/assistant/chat_fixture.h"
#include "tests/core/local/installed_packs.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app {
namespace {

using ::lumivane::ai::AiSource;
using ::lumivane::ai::ProviderKind;
using testing::at;
using testing::json_of;
using testing::Step;

// The events of a turn with one tool call and a two-part answer. ID is a placeholder for the call
// id, which differs between the providers' streams, and idle marks the end of the job.
const std::vector<std::string> kAnsweredAfterOneTool = {
    R"({"type":"tool","id":"ID","name":"navigate_viewer_slice","title":"Go to image","status":"running"})",
    R"({"type":"tool","id":"ID","name":"navigate_viewer_slice","title":"Go to image","status":"done"})",
    R"({"type":"text","delta":"Image 7 "})",
    R"({"type":"text","delta":"is shown."})",
    R"({"type":"done"})",
    "idle",
};

// Copies the template entry by entry, so the shared constant stays as it is for the next test.
// leading_text puts one text event in front, for a stream that speaks before it calls the tool.
std::vector<std::string> expected_events(const std::string& call_id, bool leading_text) {
  std::vector<std::string> out;
  if (leading_text) out.push_back(R"({"type":"text","delta":"Moving there."})");
  for (std::string e : kAnsweredAfterOneTool) {
    // The search takes in the quotes, so only a whole quoted ID matches. at + 1 then steps over
    // the opening quote and two characters are replaced, which turns "ID" into "call_slice" with
    // both quotes kept. Text events hold no match and pass through unchanged.
    if (const auto at = e.find("\"ID\""); at != std::string::npos) e.replace(at + 1, 2, call_id);
    out.push_back(e);
  }
  return out;
}

// Runs one message through a cloud source whose API is the scripted provider.
struct CloudRun {
  std::vector<std::string> events;
  std::vector<json::Value> bodies;
};

// Each step in the list is the stream for one request. The endpoint, mode, provider, model and key
// are all set before the message is sent, so the turn finds them in place, and the wait for
// chat-idle comes before the results are read.
CloudRun run_cloud(AiSource source, ProviderKind kind, const std::string& key_setting,
                   const std::string& path, std::vector<Step> steps) {
  testing::ChatApp chat;
  testing::ScriptedProvider provider(path, std::move(steps));
  chat.t.state().ai_setup->endpoints.api(kind) = provider.url("");
  const core::ai::Model* model =
      core::ai::first_own_model(::lumivane::ai::load_cloud_catalogue(), source);
  EXPECT_NE(model, nullptr);
  chat.set("AI_MODE", "cloud");
  chat.set("VELTRA_PROVIDER", std::string(::lumivane::ai::source_id(source)));
  chat.set("AI_MODEL", model->id);
  chat.set_secret(key_setting, "key-test");
  EXPECT_TRUE(chat.send("show image 7").ok);
  EXPECT_TRUE(chat.wait_for("chat-idle"));
  // Events and request bodies are handed back as values, because the app and the provider both end
  // with this function.
  return {chat.chat(), provider.bodies()};
}

// The first stream asks for the tool and the second gives the answer, so a full loop makes exactly
// two requests.
TEST(ChatProviders, ChatCompletionsRunsTheSameLoop) {
  const CloudRun run = run_cloud(AiSource::gemini, ProviderKind::gemini, "GEMINI_API_KEY",
                                 "/chat/completions", {{"chat_call.sse"}, {"chat_answer.sse"}});
  EXPECT_EQ(run.events, expected_events("call_slice", false));
  ASSERT_EQ(run.bodies.size(), 2u);
  EXPECT_EQ(at(run.bodies[0], {"tools"}).as_array().size(), 33u);
  const json::Array& messages = at(run.bodies[1], {"messages"}).as_array();
  // The tool's result has to close the second request, tied to its call by the same id the first
  // stream gave.
  const json::Value& answer = messages.back();
  EXPECT_EQ(json::to_json(at(answer, {"role"})), R"("tool")");
  EXPECT_EQ(json::to_json(at(answer, {"tool_call_id"})), R"("call_slice")");
}

TEST(ChatProviders, AnthropicMessagesRunTheSameLoop) {
  // This call stream opens with text before the tool call, so one more event is expected ahead of
  // the tool's.
  const CloudRun run = run_cloud(AiSource::anthropic, ProviderKind::anthropic, "ANTHROPIC_API_KEY",
                                 "/messages", {{"anthropic_call.sse"}, {"anthropic_answer.sse"}});
  EXPECT_EQ(run.events, expected_events("toolu_slice", true));
  ASSERT_EQ(run.bodies.size(), 2u);
  const json::Array& messages = at(run.bodies[1], {"messages"}).as_array();
  const std::string last = json::to_json(messages.back());
  // The search covers two neighbouring keys, so it also depends on type being written directly
  // before tool_use_id.
  EXPECT_NE(last.find(R"("type":"tool_result","tool_use_id":"toolu_slice")"), std::string::npos)
      << last;
}

// Runs the chat in local mode against installed test packs. The app borrows the packs' catalogue
// and depends on both environment variables, so it is built after them and ended before them.
class LocalChat : public ::testing::Test {
 protected:
  LocalChat()
      : models_("LUMIVANE_MODELS_DIR", packs_.store().modelsDir.c_str()),
        script_("LLAMA_FAKE_SCRIPT", script().c_str()) {
    chat_.emplace();
    AppState& state = chat_->t.state();
    state.local_runtime->catalog = &packs_.catalog();
    // A fixed figure replaces the machine's real free memory, so the result does not depend on
    // where the test runs.
    state.local_runtime->available_memory = [] { return std::uint64_t{64'000'000'000}; };
    state.ai_setup->local_stop_retry = std::chrono::milliseconds(100);
    chat_->set("AI_MODE", "local");
  }
  ~LocalChat() override { chat_.reset(); }

  // The fake server's script, in a LLAMA_ variable since the server sees no others.
  static std::string script() {
    // Two stream paths joined by a colon, the tool call first and the answer second, in the order
    // the requests come.
    return (testing::kChatStreams / "llama_call.sse").string() + ":" +
           (testing::kChatStreams / "llama_answer.sse").string();
  }

  // The bodies of the chat requests the server was sent, from its log.
  std::vector<json::Value> requests() {
    std::vector<json::Value> out;
    std::istringstream log(
        lumivane::testing::read_text(packs_.store().modelsDir / "logs" / "llama-server.log"));
    for (std::string line; std::getline(log, line);) {
      // A chat request takes one log line, the word chat, a space and then the JSON body, so
      // dropping five characters leaves text that parses. Other log lines are skipped.
      if (line.starts_with("chat ")) out.push_back(json_of(line.substr(5)));
    }
    return out;
  }

  // The order of these members matters: models_ is built from the path packs_ provides, and chat_
  // comes last.
  lumivane::testing::InstalledPacks packs_;
  lumivane::testing::ScopedEnv models_;
  lumivane::testing::ScopedEnv script_;
  std::optional<testing::ChatApp> chat_;
};

TEST_F(LocalChat, TheOnDeviceModelSeesAFittedHistory) {
  const std::string image = "data:image/png;base64," + testing::kCapturePng;
  // Three exchanges of two items each. The middle one carries 12,000 characters, which is what
  // makes the whole history too long to send, and the outer two carry an image each.
  const std::string old_items[] = {
      R"({"role":"user","content":[{"type":"input_text","text":"look first"},)"
      R"({"type":"input_image","image_url":")" +
          image + R"(","detail":"auto"}]})",
      R"({"role":"assistant","content":"Seen first."})",
      R"({"role":"user","content":")" + std::string(12'000, 'z') + "\"}",
      R"({"role":"assistant","content":"Noted."})",
      R"({"role":"user","content":[{"type":"input_text","text":"look again"},)"
      R"({"type":"input_image","image_url":")" +
          image + R"(","detail":"auto"}]})",
      R"({"role":"assistant","content":"Seen again."})",
  };
  {
    // The block ends the lock before the message is sent, so the turn is not held up when it needs
    // the conversation.
    AssistantSlots& slots = *chat_->t.state().assistant;
    std::lock_guard lock(slots.conversation_mutex);
    for (const std::string& item : old_items) slots.conversation.items.push_back(json_of(item));
    slots.conversation.exchanges = 3;
  }
  ASSERT_TRUE(chat_->send("show image 7").ok);
  ASSERT_TRUE(chat_->wait_for("chat-idle"));
  EXPECT_EQ(chat_->chat(), expected_events("call_slice", false));

  const std::vector<json::Value> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The on-device model is offered 10 tools, where the cloud requests carry 33.
  EXPECT_EQ(at(sent[0], {"tools"}).as_array().size(), 10u);
  // Only the last exchange fits, its image replaced by a line of text.
  const std::string first = json::to_json(at(sent[0], {"messages"}));
  EXPECT_NE(first.find(core::assistant::kOldImageText), std::string::npos) << first;
  EXPECT_NE(first.find("look again"), std::string::npos);
  EXPECT_EQ(first.find("look first"), std::string::npos);
  EXPECT_EQ(first.find("zzzz"), std::string::npos);
  EXPECT_EQ(first.find("data:image/png"), std::string::npos);
  const std::string second = json::to_json(at(sent[1], {"messages"}).as_array().back());
  EXPECT_NE(second.find(R"("tool_call_id":"call_slice")"), std::string::npos) << second;
  // The fitted history is what the conversation keeps: the last exchange and this one.
  std::lock_guard lock(chat_->t.state().assistant->conversation_mutex);
  // The count goes from 3 to 4 although two old exchanges were dropped from the items: it tells
  // how many exchanges took place, not how many are still held.
  EXPECT_EQ(chat_->t.state().assistant->conversation.exchanges, 4u);
  const auto& items = chat_->t.state().assistant->conversation.items;
  // Two items are left of the old exchange. The other four are this turn's message, tool call,
  // tool output and answer.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_NE(json::to_json(items[0]).find(core::assistant::kOldImageText), std::string::npos);
}

}  // namespace
}  // namespace lumivane::app
