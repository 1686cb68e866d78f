#pragma once

// Helpers shared by the workspace record tests: reading a text through both readers,
// and the round trip through every carrier.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "protocol/json/json.h"

namespace lumivane::workspace::testing {

// What the text reader and the value reader (of the parsed text) make of `text`: "ok",
// or the reason.
struct Reasons {
  std::string text;
  std::string value;
};

template <class T>
Reasons reasons(std::string_view text) {
  auto direct = json::from_json<T>(text);
  Reasons got{direct ? "ok" : direct.error().reason, {}};
  auto parsed = json::parse(text);
  if (!parsed) {
    got.value = "unparsed: " + parsed.error().reason;
  } else {
    auto from_value = json::from_value<T>(*parsed);
    got.value = from_value ? "ok" : from_value.error().reason;
  }
  return got;
}

struct ReadCase {
  const char* name;
  Reasons got;
  std::string text_reason;
  std::string value_reason = {};  // empty: as the text reader
};

inline void expect_reasons(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    EXPECT_EQ(c.got.text, c.text_reason) << c.name << " (text reader)";
    EXPECT_EQ(c.got.value, c.value_reason.empty() ? c.text_reason : c.value_reason)
        << c.name << " (value reader)";
  }
}

// A record's named operations, one of each carrier.
template <class T>
struct Forms {
  void (*serialize)(const T&, json::Writer&);
  json::Result<T> (*read_json)(json::TextReader&);
  json::Result<json::Value> (*to_value)(const T&);
  json::Result<T> (*from_value)(const json::Value&);
};

// What the text writer writes, the text reader reads back equal; the writer to a parsed
// value gives the same text, and the value reader reads that value back equal.
template <class T>
void expect_round_trip(const Forms<T>& forms, const T& record) {
  json::Writer w;
  forms.serialize(record, w);
  const std::string text = w.take();
  json::TextReader r(text);
  auto from_text = forms.read_json(r);
  ASSERT_TRUE(from_text) << from_text.error().message() << "\n" << text;
  EXPECT_EQ(r.position(), text.size());
  EXPECT_TRUE(*from_text == record) << text;
  auto value = forms.to_value(record);
  ASSERT_TRUE(value) << value.error().reason;
  EXPECT_EQ(json::to_json(*value), text);
  auto from_value = forms.from_value(*value);
  ASSERT_TRUE(from_value) << from_value.error().reason;
  EXPECT_TRUE(*from_value == record) << text;
}

// For records that have no named value carrier of their own.
template <class T>
json::Result<T> generic_from_value(const json::Value& v) {
  return json::from_value<T>(v);
}
template <class T>
json::Result<json::Value> generic_to_value(const T& record) {
  return json::to_value(record);
}

}  // namespace lumivane::workspace::testing
