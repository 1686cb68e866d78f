#pragma once

// JSON texts that tests write by hand, read as values.

#include <gtest/gtest.h>

#include <string_view>

#include "protocol/json/json.h"

namespace lumivane::testing {

// The parsed JSON text; null (and a failed test) when it does not parse.
inline json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

}  // namespace lumivane::testing
