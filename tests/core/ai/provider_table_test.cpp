#include "core/ai/provider_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

namespace lumivane::core::ai {
namespace {

TEST(ProviderDescriptors, EveryRouteHasExactlyOneRowInItsOrder) {
  const auto table = provider_table();
  ASSERT_EQ(table.size(), json::EnumNames<ProviderKind>::names.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto kind = static_cast<ProviderKind>(i);
    SCOPED_TRACE(::lumivane::ai::provider_kind_id(kind));
    EXPECT_EQ(table[i]->kind, kind);
    EXPECT_EQ(&provider_descriptor(kind), table[i]);
    EXPECT_NE(table[i]->open_client, nullptr);
    EXPECT_FALSE(table[i]->provider_label.empty());
    EXPECT_FALSE(table[i]->destination.empty());
  }
}

// The sources are what the user chooses and tests; the local route is neither.
TEST(ProviderDescriptors, EverySourceHasItsOwnKeySettingAndAConnectionTest) {
  std::set<std::string_view> key_settings;
  std::set<ProviderKind> sources;
  for (std::size_t i = 0; i < json::EnumNames<AiSource>::names.size(); ++i) {
    const auto source = static_cast<AiSource>(i);
    const ProviderDescriptor& row = provider_descriptor(source);
    SCOPED_TRACE(row.id());
    EXPECT_EQ(row.id(), ::lumivane::ai::source_id(source));
    EXPECT_NE(row.test_connection, nullptr);
    EXPECT_TRUE(key_settings.insert(row.key_setting).second) << row.key_setting;
    EXPECT_FALSE(row.key_setting.empty());
    sources.insert(row.kind);
  }
  for (const ProviderDescriptor* row : provider_table()) {
    if (sources.contains(row->kind)) continue;
    SCOPED_TRACE(row->id());
    EXPECT_EQ(row->test_connection, nullptr);
    EXPECT_TRUE(row->key_setting.empty());
    EXPECT_TRUE(row->missing_key_text.empty());
  }
}

// A catalogue model is sent to the route that holds its maker's key, and the setup links
// to that route's key page: each maker family needs exactly one such route.
TEST(ProviderDescriptors, EveryMakerFamilyHasOneKeyOwnerWithAKeyPage) {
  using ::lumivane::ai::ModelProvider;
  for (const ModelProvider maker : {ModelProvider::openai, ModelProvider::anthropic,
                                    ModelProvider::google, ModelProvider::other}) {
    std::vector<const ProviderDescriptor*> owners;
    for (const ProviderDescriptor* row : provider_table()) {
      if (row->catalogue.key_owner_of == maker) owners.push_back(row);
    }
    ASSERT_EQ(owners.size(), 1u) << static_cast<int>(maker);
    SCOPED_TRACE(owners[0]->id());
    EXPECT_EQ(&key_owner(maker), owners[0]);
    EXPECT_TRUE(::lumivane::ai::parse_provider_id(owners[0]->id()).has_value());
    EXPECT_FALSE(owners[0]->address.default_key_page.empty());
  }
}

// What each source needs to run the built-in catalogue: an address, a way to name its
// models, a fallback that is in the catalogue, and, when choosing it picks one of its own
// models, a model it can run.
TEST(ProviderDescriptors, EverySourceRunsTheBuiltInCatalogue) {
  const Catalogue& catalogue = ::lumivane::ai::load_cloud_catalogue();
  for (const AiSource source : kAllSources) {
    const ProviderDescriptor& row = provider_descriptor(source);
    SCOPED_TRACE(row.id());
    EXPECT_FALSE(row.address.default_api.empty());
    EXPECT_FALSE(row.source_label.empty());
    ASSERT_NE(row.catalogue.model_id, nullptr);
    if (!row.catalogue.fallback_model.empty()) {
      EXPECT_NE(::lumivane::ai::find_model(catalogue, row.catalogue.fallback_model), nullptr);
    } else {
      EXPECT_NE(first_own_model(catalogue, source), nullptr);
    }
    if (const Model* own = first_own_model(catalogue, source)) {
      EXPECT_TRUE(model_id_for_provider(*own, source).has_value()) << own->id;
    }
  }
}

}  // namespace
}  // namespace lumivane::core::ai
