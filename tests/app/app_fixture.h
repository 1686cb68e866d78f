#pragma once

// The program without its window for the application's tests: a headless application
// handle with its state over a fresh data directory (secrets in the fallback file), and
// helpers to call commands, read their answers and put real images into the library.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app_state.h"
#include "app/headless/headless_app.h"
#include "app/top/setup.h"
#include "core/dicom/parse.h"
#include "core/library/file_store.h"
#include "core/library/study_library.h"
#include "protocol/json/json.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::app::testing {

inline const std::filesystem::path kPydicomFiles =
    std::filesystem::path(LUMIVANE_PYDICOM_DATA) / "test_files";

inline json::Value json_of(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// The failure text of a rejected call, or "(resolved) <json>" for an answer.
inline std::string rejection(const CommandReply& reply) {
  if (reply.ok) return "(resolved) " + reply.json;
  auto text = json::from_json<std::string>(reply.json);
  return text ? *text : "(not a JSON string) " + reply.json;
}

using lumivane::testing::read_bytes;
using lumivane::testing::read_text;

class TestApp {
 public:
  // `resources`: the folder holding samples/, templates/ and manual/, when the test
  // needs its own.
  explicit TestApp(std::optional<std::filesystem::path> resources = std::nullopt) {
    ::setenv("LUMIVANE_SECRETS", "file", 1);
    if (resources) {
      ::setenv("LUMIVANE_RESOURCE_DIR", resources->c_str(), 1);
    } else {
      ::unsetenv("LUMIVANE_RESOURCE_DIR");
    }
    StartupEnvironment env;
    env.data_dir = (dir_.path() / "data").string();
    auto setup = setup_application(app_, env);
    EXPECT_TRUE(setup) << setup.error();
  }

  HeadlessApp& app() { return app_; }
  AppState& state() { return *app_.state(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  CommandReply call(std::string name, std::string_view arguments = "{}") {
    return app_.call(std::move(name), json_of(arguments));
  }

  // Parses the files and records them in the library as an import would; answers the
  // ids of their studies.
  std::vector<std::string> add_images(const std::vector<std::filesystem::path>& files,
                                      std::optional<std::string> example_id = std::nullopt) {
    std::vector<core::dicom::ParsedFile> parsed;
    state().library->wait_for_store_sweep();  // the files are stored by hand below
    for (const auto& file : files) {
      const std::vector<std::uint8_t> bytes = read_bytes(file);
      auto image = core::dicom::parse_dicom_file(bytes, file.filename().string());
      EXPECT_TRUE(image) << file << ": " << image.error();
      if (!image) continue;
      auto stored = core::library::store_file(state().library->root(), image->instance.hash, bytes);
      EXPECT_TRUE(stored) << stored.error();
      parsed.push_back(std::move(*image));
    }
    auto added = core::library::add_instances(*state().library, std::move(parsed), example_id);
    EXPECT_TRUE(added) << added.error();
    return added ? *added : std::vector<std::string>{};
  }

 private:
  lumivane::testing::TempDir dir_;
  HeadlessApp app_;
};

}  // namespace lumivane::app::testing
