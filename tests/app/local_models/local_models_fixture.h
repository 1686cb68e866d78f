#pragma once

// The application over a catalogue of three small packs fetched from a loopback
// download host: two assistant packs of two files each and a segmentation pack, nothing
// downloaded at first, with helpers to call the local model commands and read what they
// sent to the page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/local_models/download_job.h"
#include "app/local_models/local_runtime_slot.h"
#include "app/settings/settings.h"
#include "protocol/events/table.h"
#include "tests/app/app_fixture.h"
#include "tests/app/local_models/download_host.h"
#include "tests/core/local/local_fixture.h"
#include "tests/support/scoped_env.h"

namespace lumivane::app::testing {

namespace local_core = core::local;
using namespace std::chrono_literals;
using lumivane::testing::file_entry;

inline std::string body_of(std::size_t size, char seed) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i * 7 + i / 251);
  return body;
}

// Three packs fetched from the loopback download host: two assistant packs of two files
// each, and a segmentation pack; nothing downloaded at first. The download jobs' clock
// stands still unless a test moves it, and the disk has room for them.
class LocalModelCommands : public ::testing::Test {
 protected:
  LocalModelCommands() : models_("LUMIVANE_MODELS_DIR", store_.store().modelsDir.c_str()) {
    const auto add = [this](std::string pack_id, local_core::PackKind kind,
                            std::vector<std::string> names) {
      std::vector<local_core::FileEntry> files;
      for (const std::string& name : names) {
        bodies_[name] = body_of(3000 + bodies_.size() * 100, name[0]);
        host_.serve(name, bodies_[name]);
        files.push_back(file_entry(name, bodies_[name]));
      }
      catalog_.parts.push_back(
          lumivane::testing::part(pack_id + "-files", local_core::InstallKind::none, files));
      catalog_.packs.push_back(lumivane::testing::pack(pack_id, {pack_id + "-files"}, kind));
    };
    add("alpha", local_core::PackKind::assistant, {"Alpha.gguf", "alpha-proj.gguf"});
    add("beta", local_core::PackKind::assistant, {"Beta.gguf", "beta-proj.gguf"});
    add("seg", local_core::PackKind::segmentation, {"seg.bin"});
    app_.emplace();
    state().local_runtime->catalog = &catalog_;
    // Whatever the test machine's disk holds, these packs fit.
    state().local_runtime->free_space = [](const std::filesystem::path&) {
      return std::optional<std::uint64_t>(64ull << 30);
    };
    state().local_runtime->download_jobs.set_clock(
        [this] { return SteadyTime(clock_.load() * 1s); });
    host_.connect(state());
  }
  ~LocalModelCommands() override { app_.reset(); }

  AppState& state() { return app_->state(); }
  CommandReply call(const std::string& name, const std::string& pack_id) {
    return app_->call(name, R"({"packId":")" + pack_id + "\"}");
  }
  json::Value status() {
    const CommandReply reply = app_->call("local_models_get");
    EXPECT_TRUE(reply.ok) << reply.json;
    return json_of(reply.json);
  }
  json::Value row(const std::string& pack_id) {
    const json::Value s = status();
    for (const json::Value& r : s.as_object().find("packs")->as_array()) {
      if (r.as_object().find("id")->as_string() == pack_id) return r;
    }
    ADD_FAILURE() << "no row " << pack_id;
    return {};
  }
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> out;
    for (const events::Event& e : app_->app().events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Waits until a progress event of the pack shows that its job has ended.
  std::string final_event(const std::string& pack_id, std::size_t already = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t ended = 0;
      for (const std::string& e : events(events::kLocalModelsProgress.name)) {
        if (e.find(R"("packId":")" + pack_id + "\"") == std::string::npos) continue;
        for (const char* phase : {R"("phase":"done")", R"("phase":"failed")", R"("phase":"cancelled")"}) {
          if (e.find(phase) != std::string::npos && ++ended > already) return e;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the job of " << pack_id << " did not end";
    return {};
  }
  bool wait_for_events(std::string_view name, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (events(name).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  std::string stored_assistant() {
    return load_settings(*state().library).contains("LOCAL_ASSISTANT")
               ? load_settings(*state().library).at("LOCAL_ASSISTANT")
               : "";
  }

  lumivane::testing::StoreDir store_;
  lumivane::testing::ScopedEnv models_;
  lumivane::testing::ScopedEnv no_choice_{"LOCAL_ASSISTANT", nullptr};
  lumivane::testing::DownloadHost host_;
  std::map<std::string, std::string> bodies_;
  local_core::Catalog catalog_;
  std::atomic<std::int64_t> clock_{1000};
  std::optional<TestApp> app_;
};

}  // namespace lumivane::app::testing
