/*
 * Checks the TypeScript text that TsTypes and schema_type produce. The sample types get their JSON
 * forms from the specializations in lumivane::json, which json::shape_of turns into shapes. The
 * tests hand those shapes to type_of first, since declarations() and conflicts() know only what
 * type_of has named. The last test goes round the shapes and feeds a parsed JSON Schema to
 * schema_type. Expected texts are compared whole, so order, spacing and line ends count.
 */
#include "tools/contract_gen/ts_types.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "protocol/events/event.h"
#include "protocol/json/json.h"

namespace sample {

// EnumNames below lists its names in the order of these enumerators.
enum class Mood : unsigned char { calm, eager };

struct Inner {
  std::string id;
};

// One field of each way a record writes a member.
struct Sample {
  std::string text;
  // Has the same C++ type as `written` and differs from it only in its Record entry: field() here,
  // optional() there. Both come out as `string | null`.
  std::optional<std::string> nullable;  // required, may be null
  std::optional<std::string> written;   // absent is written as null
  std::optional<double> omitted;        // absent is left out
  std::vector<std::uint32_t> counts;    // defaulted: always written
  // The fixed length makes this a tuple, `[number, number]`, where the vector above is `number[]`.
  std::array<double, 2> pair{};
  // The only mention of Inner in Sample, so Inner gets declared only if declaring Sample makes its
  // name known.
  std::map<std::string, Inner> byKey;
  // A union inside a list: without parentheses the `[]` would bind to `null` alone.
  std::vector<std::optional<Mood>> moods;
  lumivane::json::Value raw;
};

struct Ping {
  std::string from;
};
struct Stop {};
using Message = std::variant<Ping, Stop>;

// Another record under Inner's name.
struct Impostor {
  bool flag = false;
};

}  // namespace sample

namespace lumivane::json {

template <>
struct EnumNames<sample::Mood> {
  static constexpr std::array<std::string_view, 2> names{"calm", "eager"};
};

template <>
struct Record<sample::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("id", &sample::Inner::id)};
};

template <>
struct Record<sample::Sample> {
  using R = sample::Sample;
  static constexpr std::string_view name = "Sample";
  // The keys here, not the C++ member names, reach the output. "by-key" has a hyphen, so it must
  // come out in quotes.
  static constexpr auto fields = std::tuple{field("text", &R::text),
                                            field("nullable", &R::nullable),
                                            optional("written", &R::written),
                                            optional("omitted", &R::omitted, omit_when_absent),
                                            defaulted("counts", &R::counts),
                                            field("pair", &R::pair),
                                            field("by-key", &R::byKey),
                                            field("moods", &R::moods),
                                            field("raw", &R::raw)};
};

template <>
struct Record<sample::Ping> {
  // The name becomes part of the interface's name, MessagePing; the tag becomes the value of its
  // `type` member.
  static constexpr std::string_view name = "Ping", tag = "ping";
  static constexpr auto fields = std::tuple{field("from", &sample::Ping::from)};
};

template <>
struct Record<sample::Stop> {
  static constexpr std::string_view name = "Stop", tag = "stop";
  // With no fields, the declared interface holds the tag line alone.
  static constexpr auto fields = std::tuple{};
};

template <>
struct Codec<sample::Message> : events::TaggedUnionCodec<sample::Ping, sample::Stop> {
  static constexpr std::string_view name = "Message";
};

template <>
struct Record<sample::Impostor> {
  // Deliberately the name that Record<sample::Inner> has, to bring about the conflict.
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("flag", &sample::Impostor::flag)};
};

}  // namespace lumivane::json

namespace lumivane::contract {
namespace {

TEST(TsTypesTest, RecordsAreDeclaredAsTheBackEndWritesThem) {
  TsTypes types;
  std::set<std::string> used;
  EXPECT_EQ(types.type_of(json::shape_of<json::Codec<std::vector<sample::Sample>>>(), used),
            "Sample[]");
  // Inner is missing here because type_of stops at a record's name and does not look at its
  // fields.
  EXPECT_EQ(used, std::set<std::string>{"Sample"});
  // Inner stands first although Sample was named first: declarations come in name order.
  EXPECT_EQ(types.declarations(),
            "export interface Inner {\n"
            "  id: string;\n"
            "}\n"
            "\n"
            "export interface Sample {\n"
            "  text: string;\n"
            "  nullable: string | null;\n"
            "  written: string | null;\n"
            "  omitted?: number;\n"
            "  counts: number[];\n"
            "  pair: [number, number];\n"
            "  \"by-key\": Record<string, Inner>;\n"
            "  moods: (\"calm\" | \"eager\" | null)[];\n"
            "  raw: unknown;\n"
            "}\n");
  EXPECT_TRUE(types.conflicts().empty());
}

TEST(TsTypesTest, ATaggedUnionNamesEachAlternativeWithItsTag) {
  TsTypes types;
  std::set<std::string> used;
  EXPECT_EQ(types.type_of(json::shape_of<json::Codec<sample::Message>>(), used), "Message");
  // The alternatives are named while the union is declared, and so follow in a later pass. Each
  // name is the union's name with the record's after it.
  EXPECT_EQ(types.declarations(),
            "export type Message = MessagePing | MessageStop;\n"
            "\n"
            "export interface MessagePing {\n"
            "  type: \"ping\";\n"
            "  from: string;\n"
            "}\n"
            "\n"
            "export interface MessageStop {\n"
            "  type: \"stop\";\n"
            "}\n");
}

TEST(TsTypesTest, TwoFormsUnderOneNameAreAConflict) {
  TsTypes types;
  std::set<std::string> used;
  types.type_of(json::shape_of<json::Codec<sample::Inner>>(), used);
  // The same form named again is no conflict, since both calls give the same shape object.
  types.type_of(json::shape_of<json::Codec<sample::Inner>>(), used);
  EXPECT_TRUE(types.conflicts().empty());
  types.type_of(json::shape_of<json::Codec<sample::Impostor>>(), used);
  EXPECT_EQ(types.conflicts(),
            std::vector<std::string>{"two different forms are both named Inner"});
}

TEST(TsTypesTest, SchemasMapNullableEnumsTuplesAndOptionalProperties) {
  // `points` may hold one or two items, so it stays a list, while each item has exactly two
  // numbers and becomes a tuple. `count` is not in `required` and gets a `?`; its minimum leaves
  // no trace in the type.
  const auto schema = json::parse(
      R"({"type":"object","properties":{)"
      R"("organ":{"anyOf":[{"type":"string","enum":["liver","lung"]},{"type":"null"}]},)"
      R"("points":{"minItems":1,"maxItems":2,"type":"array","items":)"
      R"({"minItems":2,"maxItems":2,"type":"array","items":{"type":"number"}}},)"
      R"("count":{"type":"integer","minimum":1}},)"
      R"("required":["organ","points"],"additionalProperties":false})");
  ASSERT_TRUE(schema);
  // At indent 1 the members stand two levels in, at four spaces, and the closing brace one level
  // in, at two.
  EXPECT_EQ(schema_type(*schema, 1),
            "{\n"
            "    organ: \"liver\" | \"lung\" | null;\n"
            "    points: [number, number][];\n"
            "    count?: number;\n"
            "  }");
  EXPECT_EQ(schema_type(*json::parse(R"({"type":"object","properties":{}})"), 0),
            "Record<string, never>");
}

}  // namespace
}  // namespace lumivane::contract
