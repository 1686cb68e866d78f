#pragma once

// The chat's peers for the application's tests: a provider on 127.0.0.1 that answers each
// model request with the next scripted stream (the files of streams/, which the official
// SDKs' readers accept), and a viewer that answers every "viewer-tool" event through the
// `viewer_tool_reply` command, as the page does.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/assistant/assistant_slots.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings.h"
#include "core/ai/json_access.h"
#include "protocol/json/json.h"
#include "tests/app/app_fixture.h"
#include "tests/core/ai/fake_provider.h"

namespace lumivane::app::testing {

inline const std::filesystem::path kChatStreams = LUMIVANE_CHAT_STREAMS;

inline std::string chat_stream(const std::string& name) {
  return read_text(kChatStreams / name);
}

// The events of one stream file, one piece each, for deliveries that pace or cut them.
inline std::vector<std::string> stream_events(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\n\n", at);
    const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
    pieces.push_back(text.substr(at, stop - at));
    at = stop;
  }
  return pieces;
}

// How one scripted answer is delivered.
struct Step {
  // paced: its events 100 ms apart, then only comments; silent: the headers, then nothing
  enum class Delivery { whole, cut, paced, silent };
  std::string file = {};  // in streams/; empty for an HTTP failure
  Delivery delivery = Delivery::whole;
  int status = 200;
  std::string body = {};  // the failure's body
};

// Answers the n-th request with step n (the last step for every later one).
class ScriptedProvider {
 public:
  ScriptedProvider(const std::string& path, std::vector<Step> steps) : steps_(std::move(steps)) {
    fake_.post(path, [this](const httplib::Request&, httplib::Response& res) { answer(res); });
    fake_.start();
  }
  std::string url(const std::string& path) { return fake_.url(path); }
  std::vector<json::Value> bodies() const {
    std::vector<json::Value> out;
    for (const auto& r : fake_.requests()) out.push_back(json_of(r.body));
    return out;
  }
  std::size_t count() const { return fake_.count(); }
  // Whether a paced answer found its connection closed by the client.
  bool dropped() const { return dropped_; }

 private:
  void answer(httplib::Response& res) {
    const Step& step = steps_.at(std::min(next_++, steps_.size() - 1));
    if (step.file.empty()) {
      res.status = step.status;
      res.set_content(step.body, "application/json");
      return;
    }
    if (step.delivery == Step::Delivery::silent) {
      res.set_chunked_content_provider("text/event-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         for (int i = 0; i < 400 && sink.is_writable(); ++i)
                                           std::this_thread::sleep_for(
                                               std::chrono::milliseconds(25));
                                         dropped_ = !sink.is_writable();
                                         return false;
                                       });
      return;
    }
    const std::string text = chat_stream(step.file);
    if (step.delivery == Step::Delivery::whole) {
      res.set_content(text, "text/event-stream");
      return;
    }
    const bool paced = step.delivery == Step::Delivery::paced;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, paced, pieces = stream_events(text)](std::size_t, httplib::DataSink& sink) {
          for (const std::string& p : pieces) {
            if (!sink.write(p.data(), p.size())) {
              dropped_ = true;
              return false;
            }
            if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          if (!paced) return false;  // the connection lost before the stream's end
          // The answer never ends: only the client can close it, which the next comment
          // line written finds.
          for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (!sink.write(": waiting\n\n", 12)) {
              dropped_ = true;
              return false;
            }
          }
          return false;
        });
  }

  core::ai::testing::FakeProvider fake_;
  std::vector<Step> steps_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> dropped_{false};
};

inline const std::string kCapturePng = "iVBORw0KGgoAAAANSUhEUg==";

// The test app with a viewer that answers tool calls, and a record of every event with
// the time it was sent.
class ChatApp {
 public:
  struct Seen {
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };

  ChatApp() : ChatApp(std::nullopt) {}
  explicit ChatApp(std::optional<std::filesystem::path> resources) : t(std::move(resources)) {
    t.state().assistant->chat_timings.viewer.ready_wait = std::chrono::seconds(5);
    t.app().set_event_listener([this](const events::Event& e) {
      std::lock_guard lock(mutex_);
      seen_.push_back({e.name, e.payload, std::chrono::steady_clock::now()});
      if (e.name == "viewer-tool") calls_.push_back(json_of(e.payload));
      changed_.notify_all();
    });
    viewer_ = std::jthread([this](std::stop_token stop) { answer_calls(stop); });
    EXPECT_TRUE(t.call("viewer_ready").ok);
  }
  ~ChatApp() {
    viewer_.request_stop();
    changed_.notify_all();
    viewer_.join();
    t.app().set_event_listener({});
  }

  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_setting(t.state(), key, value));
  }
  void set_secret(const std::string& key, const std::string& value) {
    ASSERT_TRUE(t.state().secrets->write_secret(key, value));
  }
  // Tools the viewer leaves unanswered.
  void never_answer(std::string name) {
    std::lock_guard lock(mutex_);
    unanswered_.insert(std::move(name));
  }
  // Tools the viewer answers with the failure `error`.
  void fail(std::string name, std::string error) {
    std::lock_guard lock(mutex_);
    failing_.insert_or_assign(std::move(name), std::move(error));
  }
  // The result the viewer gives for a call (its name and arguments), as JSON text (a
  // capture's picture is added); none keeps the echo of the call. Set before the first
  // message.
  using ViewerResult =
      std::function<std::optional<std::string>(const std::string& name, const json::Value& args)>;
  void answer_with(ViewerResult result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }

  CommandReply send(const std::string& message, std::optional<std::string> image = std::nullopt) {
    json::Object args;
    args.insert_or_assign("message", json::Value(message));
    if (image) args.insert_or_assign("image", json::Value(*image));
    return t.app().call("chat_send", json::Value(std::move(args)));
  }

  // Waits up to 20 s until `count` events of `name` were sent.
  bool wait_for(std::string_view name, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return count_locked(name) >= count; });
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The payloads of "chat-event", and "idle" for each "chat-idle", in order.
  std::vector<std::string> chat() const {
    std::vector<std::string> out;
    for (const Seen& s : seen()) {
      if (s.name == "chat-event") out.push_back(s.payload);
      if (s.name == "chat-idle") out.push_back("idle");
    }
    return out;
  }
  // The "viewer-tool" calls: {id, name, args}.
  std::vector<json::Value> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> tool_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const json::Value& c : calls_) out.push_back(*core::ai::string_member(c, "name"));
    return out;
  }

  TestApp t;

 private:
  std::size_t count_locked(std::string_view name) const {
    std::size_t n = 0;
    for (const Seen& s : seen_) n += s.name == name;
    return n;
  }

  void answer_calls(std::stop_token stop) {
    std::size_t answered = 0;
    while (!stop.stop_requested()) {
      json::Value call;
      ViewerResult result;
      std::optional<std::string> failure;
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        if (answered >= calls_.size()) continue;
        call = calls_[answered++];
        if (unanswered_.contains(*core::ai::string_member(call, "name"))) continue;
        result = result_;
        if (auto failing = failing_.find(*core::ai::string_member(call, "name"));
            failing != failing_.end())
          failure = failing->second;
      }
      const std::string id = *core::ai::string_member(call, "id");
      const std::string name = *core::ai::string_member(call, "name");
      std::string reply = R"({"id":")" + id + "\",";
      if (failure) {
        reply += R"("error":)" + json::to_json(json::Value(*failure)) + "}";
        EXPECT_TRUE(t.call("viewer_tool_reply", reply).ok) << reply;
        continue;
      }
      std::optional<std::string> given =
          result ? result(name, *core::ai::member(call, "args")) : std::nullopt;
      if (given) {
        // A capture's picture travels beside its result, as the page sends it.
        const std::string picture =
            name == "capture_viewport" ? R"(,"image":")" + kCapturePng + "\"" : "";
        reply += R"("result":)" + *given + picture + "}";
      } else if (name == "capture_viewport") {
        reply += R"("result":{"view":{"slice":12},"capturedAt":"2026-01-05T10:20Z",)"
                 R"("captureId":"cap-1"},"image":")" +
                 kCapturePng + "\"}";
      } else {
        reply += R"("result":{"tool":")" + name + R"(","args":)" +
                 json::to_json(*core::ai::member(call, "args")) + "}}";
      }
      EXPECT_TRUE(t.call("viewer_tool_reply", reply).ok) << reply;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<json::Value> calls_;
  std::set<std::string, std::less<>> unanswered_;
  std::map<std::string, std::string, std::less<>> failing_;
  ViewerResult result_;
  std::jthread viewer_;
};

// The members of a JSON value by path, for reading request bodies.
inline const json::Value& at(const json::Value& value,
                             std::initializer_list<std::string_view> path) {
  static const json::Value none;
  const json::Value* v = &value;
  for (std::string_view key : path) {
    v = core::ai::member(v, key);
    if (v == nullptr) return none;
  }
  return *v;
}

}  // namespace lumivane::app::testing
