/*
 * Finds a command by name and runs it, either on the calling thread or on the worker pool, as its
 * table entry says. Names are grouped by length once, on first use, so a lookup compares only
 * names of equal length.
 */
#include "app/main/dispatcher.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/runtime/pools.h"

namespace lumivane::app {

namespace {

constexpr std::size_t kShortestName = 8;
// The two bounds must enclose the length of every name in the table: by_length has places 0 to 23,
// and find_command turns away anything outside 8 to 23.
constexpr std::size_t kLongestName = 23;

// The commands by the length of their names.
struct NameIndex {
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;
  NameIndex() {
    for (const CommandSpec& spec : command_table()) by_length[spec.name.size()].push_back(&spec);
  }
};

const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandSpec* spec : name_index().by_length[name.size()]) {
    if (std::memcmp(spec->name.data(), name.data(), name.size()) == 0) return spec;
  }
  return nullptr;
}

bool dispatch_command(AppHandle& app, CommandCall& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->kind == CommandKind::now) {
    spec->run(*spec, app, call);
    return true;
  }
  // Shared so that copies of the task refer to one call. From here `call` is moved from, whereas
  // for an unknown command it is left untouched.
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto start = [spec, &app, moved] { spec->run(*spec, app, *moved); };
  // A pool that cannot take the task leaves it to this thread rather than drop the call.
  if (!runtime::worker_pool().post(start)) start();
  return true;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace lumivane::app
