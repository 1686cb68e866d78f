#include "app/top/dispatcher.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/base/replies.h"
#include "core/runtime/pools.h"
#include "core/runtime/task.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

// The commands by name, the first of a name kept.
const std::unordered_map<std::string_view, const CommandSpec*>& name_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> by_name;
    for (const CommandSpec& spec : command_table()) by_name.emplace(spec.name, &spec);
    return by_name;
  }();
  return index;
}

// The caller's reply, handed on once; later answers are dropped.
struct OnceReply {
  std::mutex mutex;
  ReplyHandle reply;
};

void answer_once(OnceReply& once, CommandReply answer) {
  ReplyHandle reply;
  {
    std::lock_guard lock(once.mutex);
    reply = std::move(once.reply);
    once.reply = nullptr;
  }
  if (reply) reply(std::move(answer));
}

}  // namespace

bool admit_call(AppHandle& app, CommandCall& call) {
  if (call.admitted) return true;
  Admission admission = app.admit();
  if (admission) {
    call.admitted.emplace(std::move(*admission));
    return true;
  }
  // Before setup there is no end to wait for: the command runs, and one that needs the
  // state says it is not ready yet.
  if (admission.error() == Refusal::starting) return true;
  reject_with_text(call.reply, refusal_text(admission.error()));
  return false;
}

void run_command(const CommandSpec& spec, AppHandle& app, CommandCall& call) {
  if (!admit_call(app, call)) return;
  auto once = std::make_shared<OnceReply>();
  once->reply = std::move(call.reply);
  call.reply = [once](CommandReply answer) { answer_once(*once, std::move(answer)); };
  try {
    spec.run(spec, app, call);
  } catch (...) {
    const std::string text = core::runtime::abnormal_end_text(std::current_exception());
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(spec.name.size()), spec.name.data(),
                 text.c_str());
    answer_once(*once, CommandReply{false, json::to_json(text)});
  }
  // Answered (a task took its count along): the call counts out.
  call.admitted.reset();
}

const CommandSpec* find_command(std::string_view name) {
  const auto& index = name_index();
  const auto found = index.find(name);
  return found != index.end() ? found->second : nullptr;
}

bool dispatch_command(AppHandle& app, CommandCall& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  // Counted before it is queued, so that the end waits for it however late it starts.
  if (!admit_call(app, call)) return true;
  if (spec->kind == CommandKind::now) {
    run_command(*spec, app, call);
    return true;
  }
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto start = [spec, &app, moved] { run_command(*spec, app, *moved); };
  // A pool that cannot take the task leaves it to this thread rather than drop the call.
  if (!core::runtime::worker_pool().post(start)) start();
  return true;
}

void dispatch_or_reject(AppHandle& app, CommandCall& call) {
  if (!dispatch_command(app, call)) reject_with_text(call.reply, command_not_found_text(call.name));
}

std::string command_not_found_text(std::string_view name) {
  // The name is the page's text: a long one would otherwise come back whole in the answer.
  std::string text = "Command ";
  text += text::truncate_characters(name, text::kOutsideTextCharacters);
  text += " not found";
  return text;
}

}  // namespace lumivane::app
