#pragma once

// A test application holding one CT series that pydicom writes (96 × 96 axial images of
// 0.7 mm, 2.5 mm apart, the first at z = 10; see make_ct_series.py), and a fake service
// started from a Python script that writes its port to a file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/library/database.h"
#include "tests/app/app_fixture.h"
#include "tests/support/child_process.h"

namespace lumivane::app::testing {

// How the series' slices are stored: one image each, or as the frames of one image.
enum class SliceFiles { images, frames };

// The series folders, made once per slice count and storage for the whole test program.
inline const std::filesystem::path& ct_series_dir(int slices,
                                                  SliceFiles files = SliceFiles::images) {
  static std::map<std::pair<int, SliceFiles>, std::unique_ptr<lumivane::testing::TempDir>> made;
  auto& dir = made[{slices, files}];
  if (!dir) {
    dir = std::make_unique<lumivane::testing::TempDir>();
    std::vector<std::string> argv{LUMIVANE_SYSTEM_PYTHON, LUMIVANE_MAKE_CT_SERIES,
                                  dir->path().string(), "--slices", std::to_string(slices)};
    if (files == SliceFiles::frames) argv.push_back("--multiframe");
    EXPECT_TRUE(lumivane::testing::run_program(argv));
  }
  return dir->path();
}

// Adds the series of `slices` images (or frames) to `app` and answers its id.
inline std::string add_ct_series(TestApp& app, int slices, SliceFiles stored = SliceFiles::images) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(ct_series_dir(slices, stored)))
    files.push_back(e.path());
  const auto before = core::library::snapshot_studies(*app.state().library);
  app.add_images(files);
  for (const auto& study : core::library::snapshot_studies(*app.state().library)) {
    for (const auto& series : study.series) {
      bool known = false;
      for (const auto& old : before)
        for (const auto& s : old.series) known = known || s.id == series.id;
      if (!known) return series.id;
    }
  }
  ADD_FAILURE() << "no new series";
  return {};
}

// A fake service: `script PORT_FILE args...`, stopped with the object.
class FakeService {
 public:
  FakeService(const std::filesystem::path& dir, const std::string& script,
              std::vector<std::string> args) {
    const auto port_file = dir / ("port-" + std::to_string(++count_));
    std::vector<std::string> argv{LUMIVANE_SYSTEM_PYTHON, script, port_file.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = lumivane::testing::start_program(argv);
    EXPECT_TRUE(pid_);
    for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(port_file) >> port_;
    EXPECT_GT(port_, 0);
  }
  ~FakeService() {
    if (pid_) lumivane::testing::stop_program(*pid_);
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static inline int count_ = 0;
  std::optional<pid_t> pid_;
  int port_ = 0;
};

// Makes the catalogue refuse new rows of `section`, through a connection of its own, as a
// full disk would.
inline void refuse_new_rows(TestApp& app, const std::string& section) {
  auto other = core::library::Database::open(app.state().library->root() / "library.sqlite");
  ASSERT_TRUE(other) << other.error();
  const std::string sql =
      "CREATE TRIGGER no_room BEFORE INSERT ON workspace_items WHEN "
      "NEW.section = '" +
      section + "' BEGIN SELECT RAISE(ABORT, 'no room'); END";
  ASSERT_TRUE(other->execute(sql.c_str()));
}

}  // namespace lumivane::app::testing
