#include "core/ai/provider_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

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

}  // namespace
}  // namespace lumivane::core::ai
