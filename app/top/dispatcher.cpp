#include "app/top/dispatcher.h"

#include <memory>
#include <string_view>
#include <unordered_map>

#include "app/base/replies.h"
#include "core/runtime/pools.h"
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

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  const auto& index = name_index();
  const auto found = index.find(name);
  return found != index.end() ? found->second : nullptr;
}

bool dispatch_command(AppHandle& app, CommandCall& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->kind == CommandKind::now) {
    spec->run(*spec, app, call);
    return true;
  }
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto start = [spec, &app, moved] { spec->run(*spec, app, *moved); };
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
