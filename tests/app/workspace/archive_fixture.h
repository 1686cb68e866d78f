#pragma once

// What the workspace archive tests share: a library with real images, workspace items on
// them, and the calls of the backup and restore commands with scripted dialogs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/library/study_library.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app::testing {

// pydicom's CT and MR images (two studies, one image each) and a JPEG 2000 image.
inline std::vector<std::filesystem::path> sample_images() {
  return {kPydicomFiles / "CT_small.dcm", kPydicomFiles / "MR_small.dcm",
          kPydicomFiles / "JPEG2000.dcm"};
}

// The library's first image of the study `index` in study order.
inline dicom::Instance image_of(TestApp& t, std::size_t index) {
  const auto studies = core::library::snapshot_studies(*t.state().library);
  return studies.at(index).series.at(0).instances.at(0);
}

inline std::string target_json(const dicom::Instance& image, unsigned frame = 1) {
  return R"({"studyUID":")" + image.studyUID + R"(","seriesUID":")" + image.seriesUID +
         R"(","instanceUID":")" + image.sopUID + R"(","frame":)" + std::to_string(frame) + "}";
}

inline std::string annotation_json(const std::string& id, const dicom::Instance& image,
                                   unsigned frame = 1) {
  return R"({"id":")" + id + R"(","target":)" + target_json(image, frame) +
         R"(,"tool":"Length","label":"L )" + id +
         R"(","color":"#ff0000","visible":true,"points":[[0,0,0],[1,2,3]],"normal":[0,0,1]})";
}

inline std::string annotations_json(std::size_t count, const dicom::Instance& image,
                                    const std::string& prefix = "a") {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += annotation_json(prefix + std::to_string(i), image);
  }
  return list + "]";
}

inline std::string put(TestApp& t, const std::string& part, const std::string& value) {
  const CommandReply reply =
      t.call("workspace_put", R"({"part":)" + json::to_json(part) + R"(,"value":)" + value + "}");
  return reply.ok ? reply.json : rejection(reply);
}

// The backup to `target` (a cancelled dialog without one); the answer's JSON or the
// rejection's text.
inline std::string backup(TestApp& t, const std::optional<std::filesystem::path>& target,
                          const std::string& arguments = "{}") {
  t.app().script_save_answer(target);
  const CommandReply reply = t.call("workspace_backup", arguments);
  return reply.ok ? reply.json : rejection(reply);
}

inline std::string restore(TestApp& t, const std::filesystem::path& file) {
  t.app().script_open_answer({file});
  const CommandReply reply = t.call("workspace_restore");
  return reply.ok ? reply.json : rejection(reply);
}

// The entries of the folder, for showing that nothing was left behind.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lumivane::app::testing
