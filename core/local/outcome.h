#pragma once

// How a download job or an installation ends: done, stopped because its stop flag was
// seen, or failed with its kind and the sentence the user sees.

#include <cstdint>
#include <string>

#include "core/failure/failure.h"

namespace lumivane::core::local {

struct Outcome {
  enum class Kind : std::uint8_t { success, stopped, failed };
  Kind kind = Kind::success;
  core::Failure failure;  // when failed; `Failure::stopped()` when stopped

  static Outcome success() { return {Kind::success, {}}; }
  static Outcome stopped() { return {Kind::stopped, core::Failure::stopped()}; }
  static Outcome failed(core::Failure failure) { return {Kind::failed, std::move(failure)}; }
  static Outcome failed(core::FailureKind kind, std::string text) {
    return failed(core::Failure{kind, std::move(text)});
  }
  bool ok() const { return kind == Kind::success; }
};

}  // namespace lumivane::core::local
