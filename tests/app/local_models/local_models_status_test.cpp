#include "app/local_models/local_models_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/settings/settings.h"
#include "tests/app/local_models/local_models_fixture.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;
using lumivane::testing::ScopedEnv;
using testing::LocalModelCommands;
namespace local_core = core::local;

// The status as the page reads it, over this computer's real memory: each row as
// "id fits recommended inUse", with the flags that are set, in the order of the answer.
class LocalModelsStatusRows : public LocalModelCommands {
 protected:
  std::string describe() {
    std::string out;
    const json::Value answer = status();
    for (const json::Value& r : answer.as_object().find("packs")->as_array()) {
      const json::Object& o = r.as_object();
      out += o.find("id")->as_string();
      for (const char* flag : {"fits", "recommended", "inUse"}) {
        if (o.find(flag)->as_bool()) out += std::string(" ") + flag;
      }
      out += "; ";
    }
    return out;
  }
  local_core::Pack& pack(const std::string& id) {
    for (local_core::Pack& p : catalog_.packs) {
      if (p.id == id) return p;
    }
    throw std::invalid_argument(id);
  }
  local_core::Part& files_part(const std::string& pack_id) {
    for (local_core::Part& p : catalog_.parts) {
      if (p.id == pack_id + "-files") return p;
    }
    throw std::invalid_argument(pack_id);
  }
  const std::vector<local_core::FileEntry>& files_of(const std::string& pack_id) {
    return files_part(pack_id).files.at("linux-x86_64");
  }
  void install(const std::string& pack_id) {
    for (const local_core::FileEntry& f : files_of(pack_id)) store_.put(f, bodies_[f.name]);
  }
};

TEST_F(LocalModelsStatusRows, APackFitsWhenMemoryIsItsNeedPlusFourGigabytesToTheByte) {
  const std::uint64_t memory =
      status().as_object().find("hardware")->as_object().find("memoryBytes")->as_u64();
  ASSERT_GT(memory, 4'000'000'001u);
  const std::uint64_t limit = memory - 4'000'000'000;
  pack("beta").rank = 2;
  const struct {
    std::uint64_t alpha, beta, seg;  // each pack's need
    const char* rows;
  } cases[] = {
      // At the limit a pack fits; one byte above, it neither fits nor is recommended.
      {limit, limit + 1, limit + 1, "alpha fits recommended; beta; seg; "},
      // The higher rank is recommended and its row comes first.
      {limit, limit, limit, "beta fits recommended; alpha fits; seg fits recommended; "},
      {limit + 1, limit + 1, limit, "alpha; beta; seg fits recommended; "},
  };
  for (const auto& c : cases) {
    pack("alpha").ramBytes = c.alpha;
    pack("beta").ramBytes = c.beta;
    pack("seg").ramBytes = c.seg;
    EXPECT_EQ(describe(), c.rows) << c.alpha - limit << " " << c.beta - limit;
  }

  // A pack that cannot be installed here still fits, but is not recommended.
  for (local_core::Pack& p : catalog_.packs) p.ramBytes = limit;
  local_core::Part& beta_files = files_part("beta");
  beta_files.files = {{"windows-x86_64", beta_files.files.at("linux-x86_64")}};
  EXPECT_EQ(describe(), "alpha fits recommended; beta fits; seg fits recommended; ");
  EXPECT_FALSE(row("beta").as_object().find("supported")->as_bool());
  EXPECT_EQ(row("beta").as_object().find("ramBytes")->as_u64(), limit);
}

TEST_F(LocalModelsStatusRows, TheChosenAssistantIsInUseUnlessItCannotServeThenTheDefaultIs) {
  const struct {
    const char* stored;       // LOCAL_ASSISTANT as stored
    const char* environment;  // its variable, null when unset
    bool beta_whole;          // both of beta's files in place
    const char* in_use;
  } cases[] = {
      {"", nullptr, true, "alpha"},  // equal ranks: the earliest
      {"beta", nullptr, true, "beta"},   {"gamma", nullptr, true, "alpha"},  // not in the catalogue
      {"seg", nullptr, true, "alpha"},    // installed, but not an assistant
      {"beta", nullptr, false, "alpha"},  // one of its files is missing
      {"alpha", "beta", true, "beta"},    // the variable goes before the stored value
      {"beta", "", true, "beta"},         // an empty variable does not
  };
  install("seg");
  install("alpha");
  for (const auto& c : cases) {
    install("beta");
    if (!c.beta_whole)
      fs::remove(*local_core::downloaded_file_path(store_.store(), files_of("beta")[1]));
    ASSERT_TRUE(store_setting(state(), "LOCAL_ASSISTANT", c.stored));
    std::optional<ScopedEnv> variable;
    if (c.environment != nullptr) variable.emplace("LOCAL_ASSISTANT", c.environment);
    std::string in_use;
    for (const char* id : {"alpha", "beta", "seg"}) {
      if (row(id).as_object().find("inUse")->as_bool()) in_use += id;
    }
    EXPECT_EQ(in_use, c.in_use) << c.stored << " / " << (c.environment ? c.environment : "unset");
    EXPECT_EQ(row("beta").as_object().find("state")->as_string(),
              c.beta_whole ? "installed" : "partial");
  }
}

}  // namespace
}  // namespace lumivane::app
