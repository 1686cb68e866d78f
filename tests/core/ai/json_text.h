#pragma once

// JSON written as text in test tables: parsed on the way in, written compactly on the
// way out, so that a comparison of texts also compares the order of every member.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/json/json.h"

namespace lumivane::core::ai::testing {

inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << "fixture is not JSON: " << text;
  return v ? *v : json::Value();
}

// The compact text of a value.
inline std::string C(const json::Value& value) {
  return json::to_json(value);
}

// The compact text of a fixture, for expectations written with spaces.
inline std::string CJ(std::string_view text) {
  return C(J(text));
}

}  // namespace lumivane::core::ai::testing
