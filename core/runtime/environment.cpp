#include "core/runtime/environment.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace lumivane::core::runtime {

namespace {

struct Withheld {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

// Never destroyed: threads may read it until the process ends.
Withheld& withheld() {
  static Withheld* w = new Withheld;
  return *w;
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  Withheld& w = withheld();
  // Held while the value is copied too: a change through `set_environment_variable`
  // frees the string `getenv` pointed at.
  std::lock_guard lock(w.mutex);
  if (const auto found = w.values.find(name); found != w.values.end()) return found->second;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  Withheld& w = withheld();
  std::lock_guard lock(w.mutex);
  const std::string key(name);
  value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
}

void withhold_environment_variables(std::span<const std::string_view> names) {
  Withheld& w = withheld();
  std::lock_guard lock(w.mutex);
  for (const std::string_view name : names) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) {
      w.values.try_emplace(key, value);
      ::unsetenv(key.c_str());
    }
  }
}

}  // namespace lumivane::core::runtime
