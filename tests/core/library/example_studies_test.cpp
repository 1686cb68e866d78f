/*
 * Pins the built-in catalogue of example studies and the way its files are found on disk. One test
 * compares the catalogue row by row with a literal table, the next goes from an id to an entry and
 * on to an archive path, and the last checks which root supplies the samples, templates and manual
 * folders. The folder tests work in a temporary directory and create folders step by step, so each
 * assertion depends on what exists at that point.
 */
#include "core/library/example_studies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/library/resource_dirs.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::library {
namespace {

TEST(ExampleStudies, CatalogueHoldsTheElevenRowsInOrder) {
  // The archive field holds only the common stem of three file names; the loop adds the endings.
  // In the rows below, an empty time_points means the entry has none, and the closing 1 or 0
  // values are the two display flags in order.
  struct Row {
    std::string_view id, title, modality, size_text, archive, collection, licence;
    std::uint32_t images;
    std::optional<std::uint32_t> time_points;
    bool first, second;
  };
  const Row expected[] = {
      {"ct", "Lung CT", "CT", "14.3 MB", "lung-ct", "RIDER Lung CT", "CC BY 4.0", 49, {}, 1, 0},
      {"mr",
       "Breast MRI",
       "MR",
       "2.7 MB",
       "breast-mri",
       "RIDER Breast MRI",
       "CC BY 3.0",
       60,
       {},
       1,
       0},
      {"cr",
       "Chest radiograph",
       "CR",
       "3.1 MB",
       "chest-cr",
       "RIDER Pilot",
       "CC BY 4.0",
       1,
       {},
       0,
       0},
      {"brain",
       "Brain MRI 3D",
       "MR",
       "8.3 MB",
       "brain-mri-3d",
       "UPENN-GBM",
       "CC BY 4.0",
       176,
       {},
       1,
       0},
      {"dce", "Breast DCE-MRI", "MR", "17.4 MB", "breast-dce", "QIN-BREAST", "CC BY 3.0", 500, 25,
       0, 0},
      {"4dct", "Lung 4D CT", "CT", "24.0 MB", "lung-4dct", "4D-Lung", "CC BY 3.0", 110, 10, 0, 0},
      {"perfusion", "Brain perfusion MRI", "MR", "17.6 MB", "brain-perfusion", "UPENN-GBM",
       "CC BY 4.0", 900, 45, 0, 0},
      {"hip",
       "Hip radiographs",
       "CR",
       "10.6 MB",
       "hip-xr",
       "VAREPOP-APOLLO",
       "CC BY 4.0",
       2,
       {},
       0,
       1},
      {"shoulder",
       "Shoulder radiographs",
       "DX",
       "13.7 MB",
       "shoulder-xr",
       "VAREPOP-APOLLO",
       "CC BY 4.0",
       3,
       {},
       0,
       1},
      {"lumbar",
       "Lumbar spine MRI",
       "MR",
       "20.4 MB",
       "lumbar-mri",
       "VAREPOP-APOLLO",
       "CC BY 4.0",
       60,
       {},
       0,
       1},
      {"spine-ct",
       "Spine CT · metastases",
       "CT",
       "8.9 MB",
       "spine-ct",
       "Spine-Mets-CT-SEG",
       "CC BY 4.0",
       221,
       {},
       1,
       1},
  };
  const auto catalogue = example_studies();
  // This has to stop the test on a mismatch, because the loop uses one index for both lists and
  // would read past the shorter table.
  ASSERT_EQ(catalogue.size(), std::size(expected));
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const ExampleStudy& got = catalogue[i];
    const Row& want = expected[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.modality, want.modality);
    EXPECT_EQ(got.size_text, want.size_text);
    // One stem gives all three names: lung-ct stands for lung-ct.zip, lung-ct.png and
    // lung-ct-LICENSE.txt.
    EXPECT_EQ(got.archive, std::string(want.archive) + ".zip");
    EXPECT_EQ(got.thumbnail, std::string(want.archive) + ".png");
    EXPECT_EQ(got.licence_file, std::string(want.archive) + "-LICENSE.txt");
    EXPECT_EQ(got.collection, want.collection);
    EXPECT_EQ(got.licence, want.licence);
    EXPECT_EQ(got.images, want.images);
    EXPECT_EQ(got.time_points, want.time_points);
    EXPECT_EQ(got.first_display_flag, want.first);
    EXPECT_EQ(got.second_display_flag, want.second);
    // Only the spine CT row carries a note; its exact text is compared after the loop.
    EXPECT_EQ(got.note.has_value(), want.id == "spine-ct");
    EXPECT_FALSE(got.subtitle.empty());
    // The citation must mention the collection by the same spelling as the collection field.
    EXPECT_NE(got.citation.find(want.collection), std::string_view::npos);
  }
  // Relies on the spine CT being the last row. An absent note compares unequal to the text, so it
  // fails here without being dereferenced.
  EXPECT_EQ(catalogue.back().note,
            "Images cropped in-plane to 256 × 256 pixels around the spine; voxel values "
            "unchanged; new series and instance UIDs.");
}

// Ids match byte for byte: neither another case nor a trailing space finds an entry.
TEST(ExampleStudies, LookupIsExactAndAMissingArchiveIsSaidPlainly) {
  EXPECT_EQ(find_example_study("ct")->title, "Lung CT");
  EXPECT_EQ(find_example_study("CT"), nullptr);
  EXPECT_EQ(find_example_study("ct "), nullptr);

  lumivane::testing::TempDir temp;
  const ResourceDirs dirs{temp.path() / "samples", temp.path() / "templates",
                          temp.path() / "manual"};
  // An unknown id is reported as invalid data even though no folder exists yet, so the id is
  // judged before the disk is looked at.
  EXPECT_EQ(locate_example_archive(dirs, "CT").error(),
            (core::Failure{core::FailureKind::invalid_data, "Unknown example study."}));
  // Neither the samples folder nor the archive exists.
  EXPECT_EQ(locate_example_archive(dirs, "ct").error(),
            (core::Failure{core::FailureKind::storage,
                           "This example is missing from the installation."}));
  std::filesystem::create_directories(dirs.samples);
  // Two bytes are enough, since locating an archive does not require it to be a readable ZIP.
  std::ofstream(dirs.samples / "lung-ct.zip") << "PK";
  const auto found = locate_example_archive(dirs, "ct");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->example->id, "ct");
  EXPECT_EQ(found->path, dirs.samples / "lung-ct.zip");
  EXPECT_EQ(example_archive_path(dirs.samples, *find_example_study("spine-ct")),
            dirs.samples / "spine-ct.zip");
}

// Sets or clears LUMIVANE_RESOURCE_DIR for one test.
struct ResourceDirVariable : lumivane::testing::ScopedEnv {
  // A null value clears the variable; the previous state is left to ScopedEnv to manage for the
  // scope.
  explicit ResourceDirVariable(const char* value) : ScopedEnv("LUMIVANE_RESOURCE_DIR", value) {}
};

TEST(ResourceDirs, VariableThenInstalledFolderThenDevelopmentTree) {
  lumivane::testing::TempDir temp;
  const std::filesystem::path installed = temp.path() / "resources";
  // Only templates exists at first. The samples folder is added near the end, and that is what
  // makes this root acceptable.
  std::filesystem::create_directories(installed / "templates");
  const ResourceDirs dev = resolve_dev_resource_dirs();
  // The development root itself varies by machine, so the checks cover only the last name and that
  // the three folders share one parent.
  EXPECT_EQ(dev.samples.filename(), "samples");
  EXPECT_EQ(dev.samples.parent_path(), dev.templates.parent_path());
  EXPECT_EQ(dev.samples.parent_path(), dev.manual.parent_path());

  {
    // The variable wins over the installed folder, and its value is used as given: still relative,
    // although the test creates no such folder.
    ResourceDirVariable variable("relative/root");
    const ResourceDirs dirs = resolve_resource_dirs(installed);
    EXPECT_EQ(dirs.samples, "relative/root/samples");
    EXPECT_EQ(dirs.templates, "relative/root/templates");
    EXPECT_EQ(dirs.manual, "relative/root/manual");
  }
  {
    ResourceDirVariable variable("\xff\xfe");  // not UTF-8: as if unset
    EXPECT_EQ(resolve_resource_dirs(installed).samples, dev.samples);
  }
  // Lives to the end of the test, so a variable set in the surrounding environment cannot decide
  // the remaining cases.
  ResourceDirVariable unset(nullptr);
  // An installed folder without "samples" is passed over.
  EXPECT_EQ(resolve_resource_dirs(installed).samples, dev.samples);
  // With no installed folder to consider, the development tree is the fallback.
  EXPECT_EQ(resolve_resource_dirs(std::nullopt).manual, dev.manual);
  std::filesystem::create_directories(installed / "samples");
  // The same call now gives a different answer because samples exists, and all three folders
  // switch to the installed root together.
  const ResourceDirs dirs = resolve_resource_dirs(installed);
  EXPECT_EQ(dirs.samples, installed / "samples");
  EXPECT_EQ(dirs.templates, installed / "templates");
  EXPECT_EQ(dirs.manual, installed / "manual");
}

}  // namespace
}  // namespace lumivane::core::library
