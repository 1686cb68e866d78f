#pragma once

// How a download job or an installation ends: done, stopped because its stop flag was
// seen, or failed with the sentence the user sees.

#include <cstdint>
#include <string>

namespace lumivane::core::local {

struct Outcome {
  enum class Kind : std::uint8_t { success, stopped, failed };
  Kind kind = Kind::success;
  std::string error;  // when failed

  static Outcome success() { return {Kind::success, {}}; }
  static Outcome stopped() { return {Kind::stopped, {}}; }
  static Outcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
  bool ok() const { return kind == Kind::success; }
};

}  // namespace lumivane::core::local
