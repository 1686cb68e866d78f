/*
 * Checks the built-in model list, the reader that turns its JSON into a Catalogue, and the
 * separate check of the rules between entries. Reading judges form alone, so a catalogue may read
 * and still fail check_model_catalogue, for instance when its default names no model. The last
 * tests cover texts derived from an entry and the mapping between sources, providers and routes.
 */
#include "protocol/ai/model_catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/ai/sources.h"

namespace lumivane::ai {
namespace {

// The text goes between the brackets unchanged, so it may be one model, several joined by commas,
// or a model in array form. The comment member is one the reader passes over.
std::string with_model(std::string_view model) {
  return R"({"comment":"for maintainers","default":"a","models":[)" + std::string(model) + "]}";
}

// Leaves out each member that has a default. review names the model itself, so a catalogue of this
// one entry with default "a" passes the check.
constexpr std::string_view kMinimal =
    R"({"id":"a","name":"A","provider":"other","openrouterId":"x/a","cost":"low","review":"a"})";

TEST(ModelCatalogue, BuiltInListReadsAndKeepsItsInvariants) {
  auto read = read_model_catalogue(builtin_models_json());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(check_model_catalogue(*read));
  // Equal addresses show that the catalogue is built once and shared, not read again at each call.
  EXPECT_EQ(&load_cloud_catalogue(), &load_cloud_catalogue());
  EXPECT_EQ(load_cloud_catalogue(), *read);

  const Catalogue& c = *read;
  ASSERT_EQ(c.models.size(), 18u);
  EXPECT_EQ(c.default_, "gpt-6.2-sol");
  EXPECT_EQ(c.models[0].id, "gpt-6.2-sol");
  // The groups' defaults come first in each group.
  EXPECT_EQ(c.models[6].id, "claude-sonnet-5.5");
  EXPECT_EQ(c.models[10].id, "gemini-4-hydrogen");
  EXPECT_EQ(c.models[14].id, "kimi-k3.1-pro");
  // Position stands for group: 0 to 5 have chatgpt set, 0 to 13 have a directId, 14 to 17 are
  // advanced. Adding or moving an entry in the built-in list means changing these bounds and the
  // indexes above.
  for (std::size_t i = 0; i < c.models.size(); ++i) {
    const Model& m = c.models[i];
    EXPECT_NE(find_model(c, m.review), nullptr) << m.id;
    EXPECT_EQ(m.chatgpt, i < 6) << m.id;
    EXPECT_EQ(m.directId.has_value(), i < 14) << m.id;
    EXPECT_EQ(m.advanced, i >= 14) << m.id;
    if (m.provider == ModelProvider::openai) {
      EXPECT_EQ(m.directId, m.id);
      EXPECT_EQ(m.openrouterId, "openai/" + m.id);
    }
  }
  // The OpenAI fallback model: marked legacy, its notes calling it the previous default.
  const Model* fallback = find_model(c, "gpt-6-nova");
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(fallback->legacy);
  EXPECT_EQ(fallback->notes, "The previous default; GPT-6.2 Nova replaces it.");
  EXPECT_EQ(c.models[16].maker, "SpaceXSI");
}

TEST(ModelCatalogue, ReaderDefaultsAndRefusals) {
  auto minimal = read_model_catalogue(with_model(kMinimal));
  ASSERT_TRUE(minimal) << minimal.error().message();
  const Model& m = minimal->models[0];
  EXPECT_EQ(m.maker, "");
  EXPECT_FALSE(m.directId);
  EXPECT_FALSE(m.chatgpt);
  EXPECT_EQ(m.notes, "");
  EXPECT_FALSE(m.advanced);
  EXPECT_FALSE(m.legacy);

  // null is taken for directId, which is optional, but refused for maker, which may be left out
  // yet must be a string when given. A repeated member is refused within a model, while two models
  // with the same id still read.
  const struct {
    std::string text;
    std::string reason;  // empty: reads
  } cases[] = {
      {with_model(
           R"({"id":"a","name":"A","provider":"openai","directId":null,"openrouterId":"x","cost":"very_high","review":"a","unknown":[1]})"),
       ""},
      {with_model(R"({"id":"a","name":"A","provider":"openai","openrouterId":"x","cost":"low"})"),
       "missing field `review`"},
      {with_model(R"({"id":"a","name":"A","provider":"openai","cost":"low","review":"a"})"),
       "missing field `openrouterId`"},
      {with_model(
           R"({"id":"a","name":"A","provider":"openai","openrouterId":"x","cost":"cheap","review":"a"})"),
       "unknown variant `cheap`, expected one of `low`, `standard`, `high`, `very_high`"},
      {with_model(
           R"({"id":"a","id":"b","name":"A","provider":"openai","openrouterId":"x","cost":"low","review":"a"})"),
       "duplicate field `id`"},
      {with_model(
           R"({"id":"a","name":"A","provider":"openai","maker":null,"openrouterId":"x","cost":"low","review":"a"})"),
       "invalid type: null, expected a string"},
      {with_model(
           R"({"id":"a","name":"A","provider":"openai","chatgpt":"true","openrouterId":"x","cost":"low","review":"a"})"),
       "invalid type: string \"true\", expected a boolean"},
      {with_model(std::string(kMinimal) + "," + std::string(kMinimal)), ""},  // same id twice
      // Positional: 10 to 12 values, the optional middle positions still filled.
      {with_model(R"(["a","A","google","",null,"g/a",false,"high","","a"])"), ""},
      {with_model(R"(["a","A","google","",null,"g/a",false,"high","","a",true,true])"), ""},
      {with_model(R"(["a","A","google","",null,"g/a",false,"high",""])"),
       "invalid length 9, expected struct Model with 12 elements"},
      {with_model(R"(["a","A","google","",null,"g/a",false,"high","","a",true,true,1])"),
       "trailing characters"},
      {R"(["a",[]])", ""},
      {R"({"default":"a"})", "missing field `models`"},
      {with_model(kMinimal) + "x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = read_model_catalogue(c.text);
    EXPECT_EQ(read ? std::string() : read.error().reason, c.reason) << c.text;
  }
}

TEST(ModelCatalogue, InvariantsAreCheckedAndAsserted) {
  Catalogue c = *read_model_catalogue(with_model(kMinimal));
  EXPECT_TRUE(check_model_catalogue(c));
  Catalogue wrong_default = c;
  wrong_default.default_ = "b";
  EXPECT_EQ(check_model_catalogue(wrong_default).error(),
            "the catalogue's default is one of its models");
  Catalogue wrong_review = c;
  wrong_review.models[0].review = "b";
  EXPECT_FALSE(check_model_catalogue(wrong_review));
  // The empty list has no model for the default "a" to name, though the reader accepts the same
  // catalogue as ["a",[]].
  EXPECT_FALSE(check_model_catalogue(Catalogue{"a", {}}));
  // gtest runs the statement in a child process, so its death does not end this test; the text is
  // matched against what the child writes to stderr.
  EXPECT_DEATH(assert_model_catalogue(wrong_default),
               "the catalogue's default is one of its models");
}

TEST(ModelCatalogue, PickerTextsFollowFromTheEntry) {
  Model other{};
  other.provider = ModelProvider::other;
  other.maker = "Meta";
  Model google{};
  google.provider = ModelProvider::google;
  EXPECT_EQ(model_group(ModelProvider::other), "More models (OpenRouter key)");
  EXPECT_EQ(model_group(ModelProvider::openai), "OpenAI");
  // For provider other the maker comes from the entry; for google it follows from the provider,
  // though maker is empty.
  EXPECT_EQ(model_maker(other), "Meta");
  EXPECT_EQ(model_maker(google), "Google");
  EXPECT_EQ(credits_cost_hint(CostTier::low), "uses fewer credits");
  EXPECT_EQ(credits_cost_hint(CostTier::standard), std::nullopt);
  EXPECT_EQ(credits_cost_hint(CostTier::high), "uses more credits");
  EXPECT_EQ(credits_cost_hint(CostTier::very_high), "uses many more credits");
}

TEST(AiSources, EverySourceIsAProvider) {
  // The index is cast straight to AiSource, so the names must stand in the order of the enum's
  // values, starting at 0 without gaps.
  for (std::size_t i = 0; i < json::EnumNames<AiSource>::names.size(); ++i) {
    const auto source = static_cast<AiSource>(i);
    EXPECT_EQ(provider_kind_id(provider_kind_of(source)), source_id(source));
    EXPECT_EQ(parse_provider_id(source_id(source)), source);
  }
  EXPECT_EQ(provider_kind_of(AiSource::halvorix), ProviderKind::halvorix);
  EXPECT_EQ(static_cast<int>(ProviderKind::local), 6);
  // "local" is a route but not a source: parse_source_route takes it and parse_provider_id does
  // not. Ids are matched exactly, so neither "OpenAI" nor " gemini" is found.
  EXPECT_EQ(parse_source_route("local"), ProviderKind::local);
  EXPECT_EQ(parse_provider_id("local"), std::nullopt);
  EXPECT_EQ(parse_provider_id("OpenAI"), std::nullopt);
  EXPECT_EQ(parse_source_route(" gemini"), std::nullopt);
}

}  // namespace
}  // namespace lumivane::ai
